// sidesort's ways out and the file it writes, through the built program:
// every signal that ends it and SIGKILL leave no temporary file and the
// input as it was; an output file is replaced only as the user may write
// it, and keeps whose it is; a part of the output that stopped short
// leaves no gap; memory that runs out names -S.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "order_model.h"
#include "support.h"

namespace {

const std::string kSidesort = SIDESORT_PATH;
const std::string kPreload = std::string("LD_PRELOAD=") + READ_FAULT_PATH;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string numbered_lines(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%09u some data\n",
                  static_cast<unsigned>(rng() % 1000000000));
    data += line;
  }
  return data;
}

// The bytes of the files under |folder| that |pid| holds open, or -1.
int64_t open_bytes_in(pid_t pid, const std::string& folder) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int64_t total = -1;
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    std::string fd = fds + "/" + e->d_name;
    char target[4096];
    ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    struct stat st;
    if (n <= 0 ||
        std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) !=
            0 ||
        stat(fd.c_str(), &st) != 0) {
      continue;
    }
    total = (total < 0 ? 0 : total) + st.st_size;
  }
  closedir(dir);
  return total;
}

// Whether the process |pid| has ended and waits to be collected.
bool has_ended(pid_t pid) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(") ");
  return at == std::string::npos || stat.compare(at + 2, 1, "Z") == 0;
}

// Each signal that ends a process by default, sent while the runs are
// merged: the run ends as that signal ends it, silently, with nothing left
// in the temporary folder or beside the output and the input as it was.
// The result's file has a name where unnamed files are refused
// (NO_TMPFILE), so that the handlers must remove it; SIGKILL, which no
// handler sees, leaves nothing where they are not. XFSZ stays ignored: a
// file size limit is a write error.
TEST(SidesortExits, EverySignalLeavesNothing) {
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  const std::string input = numbered_lines(500000, 5);
  struct Case {
    int sig;
    bool named;
  };
  std::vector<Case> cases;
  for (int sig :
       {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP, SIGABRT,   SIGBUS,   SIGUSR1,
        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,  SIGVTALRM,
        SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGRTMIN,  SIGRTMAX, SIGXFSZ}) {
    cases.push_back({sig, !kSanitized});
  }
  cases.push_back({SIGKILL, false});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(strsignal(c.sig));
    std::vector<std::string> command = {"env"};
    if (c.named) command.insert(command.end(), {kPreload, "NO_TMPFILE=1"});
    command.insert(command.end(), {kSidesort, "-S", "64K", "-T", dir / "tmp",
                                   "0", "9", "f", i % 2 ? "f" : "out"});
    test::Result r;
    // On a loaded machine the run may end before the signal comes, with
    // status 0: then it is tried again.
    for (int tries = 0; tries < 5; ++tries) {
      test::write_file(dir / "f", input);
      std::remove((dir / "out").c_str());
      pid_t pid = test::start(command, dir);
      // Once the live runs hold the whole input, the last merge has begun.
      for (int wait = 0; wait < 20000 && !has_ended(pid); ++wait) {
        if (open_bytes_in(pid, dir / "tmp") >=
            static_cast<int64_t>(input.size())) {
          break;
        }
        usleep(500);
      }
      kill(pid, c.sig);
      r = test::finish(pid, dir, false);
      if (r.status != 0 || c.sig == SIGXFSZ) break;
    }
    EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
    if (c.sig == SIGXFSZ) {
      EXPECT_EQ(r.status, 0) << r.err;
      std::remove((dir / "out").c_str());
      continue;
    }
    EXPECT_EQ(r.status, 128 + c.sig);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(test::read_file(dir / "f") == input);
    EXPECT_EQ(test::folder_entries(dir.path),
              (std::vector<std::string>{"f", "tmp"}));
  }
}

// Run as user nobody where the test runs as root (root may write any
// file); as the test's own user otherwise.
std::vector<std::string> as_user(std::vector<std::string> command) {
  if (geteuid() == 0) {
    command.insert(command.begin(), {"setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups"});
  }
  return command;
}

struct FileState {
  std::string content;
  struct stat st;
};

FileState state_of(const std::string& path) {
  FileState s{test::read_file(path), {}};
  stat(path.c_str(), &s.st);
  return s;
}

// The output file is the user's: an existing one is replaced only where
// the user may write it, and keeps its owner, group, mode and other names;
// a link is written through, dangling or not; a device is written; a
// file in a folder that takes no new file is written into, and where
// there is none, the folder is named as the cause.
TEST(SidesortExits, OutputFileIsTheUsers) {
  const bool root = geteuid() == 0;
  const std::string input = "c 3\nb 2\na 1\n", sorted = "a 1\nb 2\nc 3\n";
  // What the runner owns: where the run is nobody's, nobody.
  auto give = [root](const std::string& path) {
    if (root) {
      EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
  };
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const test::TempDir&)> setup;
    const char* output;
    int status;
    std::string err;
    /// Where the result must be found, when the run succeeds.
    const char* result;
  };
  const Case cases[] = {
      {"someone else's file, mode 644", true,
       [](const test::TempDir& d) {
         test::write_file(d / "out", "old\n");
         chmod((d / "out").c_str(), 0644);
       },
       "out", 2, "sidesort: out: Permission denied\n", nullptr},
      {"someone else's file the user may write", true,
       [](const test::TempDir& d) {
         test::write_file(d / "out", "old\n");
         chmod((d / "out").c_str(), 0666);
       },
       "out", 0, "", "out"},
      {"the user's own file, mode 444", false,
       [&](const test::TempDir& d) {
         test::write_file(d / "out", "old\n");
         give(d / "out");
         chmod((d / "out").c_str(), 0444);
       },
       "out", 2, "sidesort: out: Permission denied\n", nullptr},
      {"a file with another name", false,
       [&](const test::TempDir& d) {
         test::write_file(d / "out", "old\n");
         give(d / "out");
         link((d / "out").c_str(), (d / "other").c_str());
       },
       "out", 0, "", "other"},
      {"a dangling link", false,
       [&](const test::TempDir& d) {
         mkdir((d / "sub").c_str(), 0777);
         give(d / "sub");
         symlink("sub/new", (d / "out").c_str());
       },
       "out", 0, "", "sub/new"},
      {"a file in a folder that takes no new file", false,
       [&](const test::TempDir& d) {
         mkdir((d / "sub").c_str(), 0777);
         test::write_file(d / "sub/out", "old\n");
         chmod((d / "sub/out").c_str(), 0666);
         give(d / "sub");
         chmod((d / "sub").c_str(), 0555);
       },
       "sub/out", 0, "", "sub/out"},
      {"a new file in a folder that takes none", false,
       [&](const test::TempDir& d) {
         mkdir((d / "sub").c_str(), 0777);
         give(d / "sub");
         chmod((d / "sub").c_str(), 0555);
       },
       "sub/out", 2, "sidesort: sub: Permission denied\n", nullptr},
      {"a device", false, [](const test::TempDir&) {}, "/dev/null", 0, "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    test::TempDir dir;
    chmod(dir.path.c_str(), 0777);
    test::write_file(dir / "in", input);
    chmod((dir / "in").c_str(), 0644);
    c.setup(dir);
    struct stat name_before = {}, name_after = {};
    lstat((dir / c.output).c_str(), &name_before);
    FileState before = state_of(dir / c.output);
    test::Result r =
        test::run(as_user({kSidesort, "0", "1", "in", c.output}), dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A link stays a link, a file a file.
    lstat((dir / c.output).c_str(), &name_after);
    EXPECT_EQ(name_after.st_mode & S_IFMT, name_before.st_mode & S_IFMT);
    FileState after = state_of(dir / c.output);
    if (c.status != 0) {
      EXPECT_EQ(after.content, before.content);
      EXPECT_EQ(after.st.st_mode, before.st.st_mode);
      EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
    }
    if (c.result != nullptr) {
      EXPECT_EQ(test::read_file(dir / c.result), sorted);
      EXPECT_EQ(after.content, sorted);
    }
    if (c.status == 0 && before.content == "old\n") {
      // The same file, whose it was.
      EXPECT_EQ(after.st.st_ino, before.st.st_ino);
      EXPECT_EQ(after.st.st_uid, before.st.st_uid);
      EXPECT_EQ(after.st.st_gid, before.st.st_gid);
      EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    }
    chmod((dir / "sub").c_str(), 0777);
  }
  // The input itself there: written into, a SIGKILL could take its lines.
  test::TempDir dir;
  chmod(dir.path.c_str(), 0777);
  mkdir((dir / "sub").c_str(), 0777);
  test::write_file(dir / "sub/in", input);
  chmod((dir / "sub/in").c_str(), 0666);
  give(dir / "sub");
  chmod((dir / "sub").c_str(), 0555);
  test::Result r =
      test::run(as_user({kSidesort, "0", "1", "sub/in", "sub/in"}), dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "sidesort: sub/in: not sorted in place: a new file could not take "
            "its place, and writing into it could lose its lines; sort it into "
            "another file, then copy that over it\n");
  EXPECT_EQ(test::read_file(dir / "sub/in"), input);
  chmod((dir / "sub").c_str(), 0777);
}

// A file with another name, which a new file renamed over it would take
// this name from, is written into: a signal meanwhile leaves a clean
// beginning of the result there, cut at a line end, never the result
// over the old lines. The input itself is never written into, where
// SIGKILL or a power loss could take its lines: a new file takes its
// name alone, and the other name keeps the lines, whatever comes.
TEST(SidesortExits, FileWithOtherNames) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no preloaded library";
  const std::string input = numbered_lines(400000, 35);
  std::string want;
  ASSERT_TRUE(order_model::sort_file(input, {{0, 9}}, &want));
  {
    test::TempDir dir;
    test::write_file(dir / "in", input);
    test::write_file(dir / "out", numbered_lines(800000, 36));
    ASSERT_EQ(link((dir / "out").c_str(), (dir / "other").c_str()), 0);
    test::Result r = test::run(
        {"env", kPreload, "SIGNAL_WRITE_FILE=out", "SIGNAL_WRITE_AT=5000000",
         "SIGNAL_NUMBER=15", kSidesort, "0", "9", "in", "out"},
        dir);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    std::string got = test::read_file(dir / "other");
    EXPECT_EQ(test::read_file(dir / "out"), got);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), want.size());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0) << got.size();
  }
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    test::write_file(dir / "in", input);
    ASSERT_EQ(link((dir / "in").c_str(), (dir / "in2").c_str()), 0);
    test::Result r =
        test::run({"env", kPreload, "SIGNAL_WRITE_FILE=in", "SIGNAL_WRITE_AT=0",
                   "SIGNAL_NUMBER=" + std::to_string(sig), kSidesort, "0", "9",
                   "in", "in"},
                  dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "sidesort: in: warning: the sorted file has this name alone; "
              "in2, another name of the input, still holds its lines as they "
              "were\n");
    EXPECT_TRUE(test::read_file(dir / "in") == want);
    EXPECT_TRUE(test::read_file(dir / "in2") == input);
    EXPECT_EQ(test::folder_entries(dir.path),
              (std::vector<std::string>{"in", "in2"}));
  }
}

// A signal just after the result took its place, however it got there
// (linked in, names swapped, renamed over where they cannot be), comes
// too late to matter: the run ends as it succeeded.
TEST(SidesortExits, SignalOnceTheResultIsInPlace) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no preloaded library";
  const std::string input = numbered_lines(20000, 37);
  std::string want;
  ASSERT_TRUE(order_model::sort_file(input, {{0, 9}}, &want));
  struct Case {
    const char* name;
    const char* output;
    bool exists;
    bool unnamed;
    bool swap;
  } cases[] = {
      {"a new file", "out", false, true, true},
      {"over a file", "out", true, true, true},
      {"over a file, from a named one", "out", true, false, true},
      {"over a file that cannot swap names", "out", true, true, false},
      {"in place", "in", true, true, true},
      {"in place, from a named one", "in", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "in", input);
    if (c.exists) test::write_file(dir / c.output, input);
    std::vector<std::string> command = {
        "env", kPreload, std::string("SIGNAL_RENAME_TO=") + c.output,
        "SIGNAL_NUMBER=15"};
    if (!c.unnamed) command.push_back("NO_TMPFILE=1");
    if (!c.swap) command.push_back("NO_SWAP=1");
    command.insert(command.end(), {kSidesort, "0", "9", "in", c.output});
    test::Result r = test::run(command, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(test::read_file(dir / c.output) == want);
    std::vector<std::string> left = {"in"};
    if (std::string(c.output) != "in") left.push_back(c.output);
    EXPECT_EQ(test::folder_entries(dir.path), left);
  }
}

// A write that fails inside one part of the output, while the threads
// write the parts after it at their own offsets, standard output
// redirected to a file: what the file holds is a clean beginning of the
// result, not bytes that were never written. A write fault at one offset
// makes that happen every time; a full tmpfs (root only) as it happens.
TEST(SidesortExits, FailedWriteLeavesNoGap) {
  test::TempDir dir;
  const std::string input = numbered_lines(200000, 200);
  test::write_file(dir / "in", input);
  std::string want;
  ASSERT_TRUE(order_model::sort_file(input, {{0, 9}}, &want));
  struct Case {
    const char* name;
    std::vector<std::string> budget;
    bool tmpfs;
  } cases[] = {
      {"a chunk in memory", {}, false},
      {"the runs merged in parts", {"-S", "2560000"}, false},
      {"a chunk in memory, a full tmpfs", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {"env"};
    std::string sorted = dir / "sorted";
    if (c.tmpfs) {
      mkdir((dir / "small").c_str(), 0700);
      if (geteuid() != 0 ||
          mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=2m") != 0) {
        continue;
      }
      sorted = dir / "small/sorted";
    } else if (kSanitized) {
      continue;
    } else {
      command.insert(command.end(), {kPreload, "WRITE_FAULT_FILE=sorted",
                                     "WRITE_FAULT_AT=1000000"});
    }
    command.push_back(kSidesort);
    command.insert(command.end(), c.budget.begin(), c.budget.end());
    command.insert(command.end(), {"-T", dir.path, "0", "9", "in"});
    test::Launch to_file;
    to_file.stdout_path = sorted.c_str();
    test::Result r = test::run(command, dir, to_file);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sidesort: write error: No space left on device\n");
    std::string got = test::read_file(sorted);
    EXPECT_LT(got.size(), want.size());
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0)
        << got.size() << " bytes, " << std::count(got.begin(), got.end(), '\0')
        << " of them NUL";
    if (c.tmpfs) umount((dir / "small").c_str());
  }
}

// A signal while the threads write their parts at their own offsets into
// standard output redirected to a file, from its start and at an offset
// after lines of its own: the run takes back all it wrote, so no part that a
// later one was written past is left as a gap, and what was there before stays.
TEST(SidesortExits, SignalLeavesNoGapOnStandardOutput) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no preloaded library";
  test::TempDir dir;
  test::write_file(dir / "in", numbered_lines(200000, 201));
  struct Case {
    const char* name;
    std::vector<std::string> budget;
    bool offset;
  } cases[] = {
      {"a chunk in memory", {}, false},
      {"a chunk in memory, at an offset", {}, true},
      {"the runs merged in parts", {"-S", "2560000"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.offset ? "kept 1\nkept 2\n" : "";
    test::write_file(dir / "sorted", before);
    int fd = open((dir / "sorted").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    lseek(fd, static_cast<off_t>(before.size()), SEEK_SET);
    std::vector<std::string> command = {"env",
                                        kPreload,
                                        "SIGNAL_WRITE_FILE=sorted",
                                        "SIGNAL_WRITE_AT=3000000",
                                        "SIGNAL_NUMBER=15",
                                        kSidesort};
    command.insert(command.end(), c.budget.begin(), c.budget.end());
    command.insert(command.end(), {"-T", dir.path, "0", "9", "in"});
    test::Launch to_file;
    to_file.stdout_fd = fd;
    test::Result r = test::run(command, dir, to_file);
    close(fd);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    std::string got = test::read_file(dir / "sorted");
    EXPECT_TRUE(got == before)
        << got.size() << " bytes, " << std::count(got.begin(), got.end(), '\0')
        << " of them NUL";
    EXPECT_EQ(test::folder_entries(dir.path),
              (std::vector<std::string>{"in", "sorted"}));
  }
}

// Memory that runs out (ulimit -v) with a budget beyond the limit: the
// message says how to give the sort less; a line longer than the limit
// is named instead, as no budget helps there. Without -S the budget keeps
// within the limit by itself. The limit lies between what the 30 MB file
// needs in runs of 4 MiB (its mapping and the runs' room) and what it
// needs in memory (its mapping and an item of 16 bytes a line).
TEST(SidesortExits, OutOfMemoryNamesTheBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no ulimit -v";
  test::TempDir dir;
  test::write_file(dir / "in", numbered_lines(1500000, 9));
  // A line longer than all the process may have: no budget holds it.
  test::write_file(dir / "long",
                   "1\n" + std::string(size_t{48} << 20, 'x') + "\n0\n");
  test::Launch small;
  small.memory_kib = 45000;
  const struct {
    std::vector<std::string> args;
    const char *told, *fix;
  } faults[] = {
      {{"-S", "1G", "0", "9", "in"},
       "; give the sort less memory than 1 GiB",
       "with -S"},
      {{"0", "1", "long"},
       "; line 2 is longer than ",
       "at least that much memory, which the limit on this process must "
       "allow"},
  };
  test::Result r;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.args.back());
    std::vector<std::string> command = {kSidesort};
    command.insert(command.end(), f.args.begin(), f.args.end());
    r = test::run(command, dir, small);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(
                  std::string("sidesort: Cannot allocate memory") + f.told, 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(f.fix), std::string::npos) << r.err;
  }
  test::Result plain = test::run({kSidesort, "0", "9", "in"}, dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const char* const budgets[] = {"4M", nullptr};
  for (const char* budget : budgets) {
    SCOPED_TRACE(budget != nullptr ? budget : "the default budget");
    r = budget != nullptr
            ? test::run({kSidesort, "-S", budget, "0", "9", "in"}, dir, small)
            : test::run({kSidesort, "0", "9", "in"}, dir, small);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == plain.out);
  }
}

}  // namespace
