// The user's locale as its names tell it, the threads of the parallel
// path (started, joined, and refused without harm when memory is short),
// and the limits set on the process's memory.
#include "keyed/platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "keyed/platform_memory.h"
#include "keyed/threads.h"
#include "support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Their shadow memory takes terabytes of address space: no address limit.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One name for every category, as LANG alone gives.
TEST(Locale, Names) {
  const struct {
    const char* name;
    bool japanese, shift_jis;
  } cases[] = {
      {"ja_JP.UTF-8", true, false},
      {"ja_JP.utf8", true, false},
      {"ja_JP.UTF-8@modifier", true, false},
      {"ja.UTF-8", true, false},
      {"ja_JP.SJIS", true, true},
      {"ja_JP.Shift_JIS", true, true},
      {"ja_JP.cp932@x", true, true},
      // No codeset named: taken for UTF-8, as before.
      {"ja", true, false},
      {"ja_JP", true, false},
      {"ja@x", true, false},
      // Japanese that neither UTF-8 nor Shift_JIS shows: English.
      {"ja_JP.eucJP", false, false},
      {"ja_JP.ISO-8859-1", false, false},
      // The language part is exactly "ja".
      {"jazz", false, false},
      {"jaa_JP.UTF-8", false, false},
      {"j", false, false},
      {"JA_JP.UTF-8", false, false},
      {"C", false, false},
      {"POSIX", false, false},
      {"C.UTF-8", false, false},
      {"en_US.UTF-8", false, false},
      {"en_US.sjis", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserLocale locale = locale_from_names(c.name, c.name);
    EXPECT_EQ(c.japanese, locale.japanese);
    EXPECT_EQ(c.shift_jis, locale.shift_jis);
  }
}

// The language comes from the messages' locale, the codeset from the
// character types'; either may be unset.
TEST(Locale, LanguageAndCodesetApart) {
  const struct {
    const char *messages, *ctype;
    bool japanese, shift_jis;
  } cases[] = {
      {"ja_JP.UTF-8", "C", true, false},
      {"ja_JP.UTF-8", "ja_JP.SJIS", true, true},
      {"ja_JP.eucJP", "ja_JP.UTF-8", true, false},
      {"ja_JP.UTF-8", "en_US.ISO-8859-1", false, false},
      {"C", "ja_JP.SJIS", false, true},
      {"ja_JP.UTF-8", nullptr, true, false},
      {nullptr, "ja_JP.UTF-8", false, false},
      {nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.messages ? c.messages : "(unset)") + " / " +
                 (c.ctype ? c.ctype : "(unset)"));
    UserLocale locale = locale_from_names(c.messages, c.ctype);
    EXPECT_EQ(c.japanese, locale.japanese);
    EXPECT_EQ(c.shift_jis, locale.shift_jis);
  }
}

// Every body runs, on threads that are over once the group is joined; a
// group can be used again after a join.
TEST(Threads, EveryBodyRunsBeforeTheJoinReturns) {
  std::atomic<int> ran{0};
  ThreadGroup group;
  for (int round = 1; round <= 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(group.launch([&ran] { ran.fetch_add(1); }));
    }
    EXPECT_EQ(4u, group.size());
    group.join();
    EXPECT_EQ(0u, group.size());
    EXPECT_EQ(4 * round, ran.load());
  }
}

// Without the address space for a stack, a launch says no and runs
// nothing; the process goes on, and a launch succeeds again once there is
// room. In a child, as the limit holds for the whole process.
TEST(Threads, LaunchFailsCleanlyWithoutMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no address limit";
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    rlimit old;
    if (getrlimit(RLIMIT_AS, &old) != 0) _exit(3);
    // Room for the small allocations of a launch, not for a stack.
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(pages) *
                         static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{1} << 20);
    if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
    std::atomic<int> ran{0};
    {
      ThreadGroup group;
      if (group.launch([&ran] { ran.fetch_add(1); })) _exit(4);
      if (group.size() != 0) _exit(5);
    }
    if (setrlimit(RLIMIT_AS, &old) != 0) _exit(3);
    ThreadGroup group;
    if (!group.launch([&ran] { ran.fetch_add(1); })) _exit(6);
    group.join();
    _exit(ran.load() == 1 ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 4: launched regardless; 5: counted a thread; 6: no room after all;
  // 7: a body ran twice or not at all.
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A control group's limit, or its nearest parent's, read from a tree
// laid out as the kernel mounts one; the least where several are set.
TEST(MemoryLimit, ControlGroups) {
  const struct {
    const char* name;
    const char* self;
    uint64_t want;
  } cases[] = {
      {"version 2, own group", "0::/box/job\n", 3000},
      {"version 2, parent's", "0::/box/open\n", 5000},
      {"version 2, none", "0::/free\n", 0},
      {"version 2, the namespace's root", "0::/\n", 0},
      {"version 1, beside other controllers",
       "12:cpu,cpuacct:/x\n4:memory:/legacy\n", 7000},
      {"version 1, controllers sharing a line", "4:cpuset,memory:/legacy\n",
       7000},
      {"both, the least", "4:memory:/legacy\n0::/box/job\n", 3000},
      {"a group that is gone", "0::/box/gone/deeper\n", 5000},
      {"nothing readable", "garbage\n", 0},
  };
  test::TempDir root;
  for (const char* dir :
       {"box", "box/job", "box/open", "free", "memory", "memory/legacy"}) {
    ASSERT_EQ(0, mkdir((root / dir).c_str(), 0700)) << dir;
  }
  test::write_file(root / "box/memory.max", "5000\n");
  test::write_file(root / "box/job/memory.max", "3000\n");
  test::write_file(root / "box/open/memory.max", "max\n");
  test::write_file(root / "free/memory.max", "max\n");
  test::write_file(root / "memory/memory.limit_in_bytes",
                   "9223372036854771712\n");
  test::write_file(root / "memory/legacy/memory.limit_in_bytes", "7000\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, cgroup_memory_limit(c.self, root.path));
  }
}

// ulimit -v and ulimit -d, read back: the less of the two. In a child, as
// the limits hold for the whole process.
TEST(MemoryLimit, AddressSpace) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no address limit";
  const struct {
    int resource;
    rlim_t bytes;
  } limits[] = {{RLIMIT_AS, rlim_t{1} << 35}, {RLIMIT_DATA, rlim_t{1} << 34}};
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    uint64_t want = 0;
    for (const auto& l : limits) {
      rlimit limit;
      if (getrlimit(l.resource, &limit) != 0) _exit(3);
      limit.rlim_cur = l.bytes;
      if (setrlimit(l.resource, &limit) != 0) _exit(3);
      want = want == 0 || l.bytes < want ? l.bytes : want;
      if (address_space_limit() != want) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
