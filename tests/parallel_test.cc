// The parallel path against the one-pass merge: the built programs on files
// large enough for the path, run as they are and on one processor (taskset),
// where the one-pass merge runs. Whatever the files do, both runs print, say
// and return the same. It takes the options of the other end-to-end tests
// (end_to_end.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "support.h"

namespace {

using end_to_end::g_windows;
using end_to_end::processors;
using test::Launch;
using test::Result;
using test::TempDir;
using test::write_file;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Their shadow memory takes terabytes of address space: no ulimit -v.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// |words| is the program's name and its operands; with |one_processor| it
// runs under taskset on the first processor it may use, where it takes the
// one-pass merge (Wine hands the affinity on to a Windows program).
std::vector<std::string> command(const std::vector<std::string>& words,
                                 bool one_processor) {
  std::vector<std::string> all;
  if (one_processor) {
    std::vector<int> cpus = processors();
    all = {"taskset", "-c", std::to_string(cpus.empty() ? 0 : cpus[0])};
  }
  std::vector<std::string> program = end_to_end::command(
      words[0], std::vector<std::string>(words.begin() + 1, words.end()));
  all.insert(all.end(), program.begin(), program.end());
  return all;
}

Result run(const std::vector<std::string>& words, const TempDir& dir,
           bool one_processor, long memory_kib = 0) {
  Launch how;
  how.memory_kib = memory_kib;
  return test::run(command(words, one_processor), dir, how);
}

// The same with |prefix| before the command (an env that sets variables)
// and started as |how| says.
Result run(const std::vector<std::string>& prefix,
           const std::vector<std::string>& words, const TempDir& dir,
           bool one_processor, const Launch& how) {
  std::vector<std::string> all = prefix;
  std::vector<std::string> rest = command(words, one_processor);
  all.insert(all.end(), rest.begin(), rest.end());
  return test::run(all, dir, how);
}

// Where two outputs part, in a few words: they can be megabytes long.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = static_cast<size_t>(
      std::mismatch(
          a.begin(),
          a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
          b.begin())
          .first -
      a.begin());
  size_t from = at > 40 ? at - 40 : 0;
  return "sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(at) +
         ":\n  one processor: " + testing::PrintToString(a.substr(from, 80)) +
         "\n  default run:   " + testing::PrintToString(b.substr(from, 80));
}

void expect_same(const Result& one, const Result& all) {
  EXPECT_EQ(one.status, all.status);
  EXPECT_EQ(one.err, all.err);
  EXPECT_TRUE(one.out == all.out) << first_difference(one.out, all.out);
}

// Runs |words| in |dir| both ways and holds the default run to the other.
void expect_as_one_processor(const std::vector<std::string>& words,
                             const TempDir& dir) {
  SCOPED_TRACE(testing::PrintToString(words));
  expect_same(run(words, dir, true), run(words, dir, false));
}

// |count| sorted lines with 10-digit keys |step| apart from |first|, |tag|
// after the key: 25 bytes a line with a 3-byte tag.
std::string numbered(int count, int step, const char* tag, int first = 0) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 26);
  char line[64];
  for (int i = 0; i < count; ++i) {
    int size = std::snprintf(line, sizeof line, "%010d %s %09d\n",
                             first + step * i, tag, i);
    text.append(line, static_cast<size_t>(size));
  }
  return text;
}

// With one processor the default run takes one pass too: nothing to
// compare.
class ParallelPath : public testing::Test {
 protected:
  void SetUp() override {
    if (processors().size() < 2) GTEST_SKIP() << "one processor";
  }
};

// Together more than the 16 MiB that take the parallel path.
const int kLines = 360000;

// A procfs file reports size 0 whatever it holds: beside a large file it is
// read as the one-pass merge reads it. Both runs see the same bytes: the
// system's files, and the limits of a process, which taskset leaves alone.
TEST_F(ParallelPath, ProcfsFileBesideALargeOne) {
  if (g_windows) GTEST_SKIP() << "procfs is Linux's";
  TempDir dir;
  // Sorted, and ending in the line that ostype holds.
  write_file(dir / "big.txt", numbered(2 * kLines, 2, "big") + "Linux\n");
  // The first holds one line that pairs; the others are out of order by
  // the first 10 bytes.
  const char* procfs[] = {"/proc/sys/kernel/ostype", "/proc/filesystems",
                          "/proc/self/limits"};
  // Under ThreadSanitizer, which runs tests one at a time and slowly, the
  // first alone: the others take the same way through the programs.
  for (const std::string file : procfs) {
    if (kThreadSanitizer && file != procfs[0]) break;
    for (bool on_left : {true, false}) {
      std::string l = on_left ? file : "big.txt";
      std::string r = on_left ? "big.txt" : file;
      expect_as_one_processor({"sidecmp", "0", "10", l, r, "2"}, dir);
      expect_as_one_processor({"sidepick", "0", "10", l, "0", r, "2"}, dir);
    }
  }
}

// Bytes read so far by the process |pid| (rchar of /proc/PID/io), or -1.
long long bytes_read(pid_t pid) {
  std::string io = test::read_file("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Whether the process |pid| has ended and waits to be collected.
bool ended(pid_t pid) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(") ");
  return at == std::string::npos || stat.compare(at + 2, 1, "Z") == 0;
}

// Waits until the pipe whose read end is |fd| holds as much as it takes and
// the program |pid| writing into it reads no more: it and its threads wait.
// False if it ends first or that does not happen in time.
bool wait_until_stuck(int fd, pid_t pid) {
  int capacity = fcntl(fd, F_GETPIPE_SZ);
  int held = -1;
  long long read = -1;
  for (int tries = 0; tries < 60 * 20; ++tries) {
    int now = 0;
    if (ended(pid) || ioctl(fd, FIONREAD, &now) != 0) return false;
    long long read_now = bytes_read(pid);
    if (now == held && read_now == read && now >= capacity - 4096) return true;
    held = now;
    read = read_now;
    usleep(50000);
  }
  return false;
}

std::string read_to_end(int fd) {
  std::string got;
  char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A file appended to or cut short while the program waits on a full output
// pipe, its reader away: once the reader reads on, the default run prints
// what one processor prints for the bytes the files then hold. A file is
// cut well past all the program has read by then, in bytes of both files:
// lines it read before the cut are not those of a one-pass run after it.
TEST_F(ParallelPath, FileChangedWhileTheOutputWaits) {
  if (g_windows) GTEST_SKIP() << "the changes are made through Linux";
  signal(SIGPIPE, SIG_IGN);
  // Lines and key steps of each file: the file that is cut is the longer,
  // and the keys of the other reach as far.
  struct Files {
    int lines_l, step_l, lines_r, step_r;
  };
  const Files plain = {kLines, 2, kLines, 3};
  // A file is cut past all the run has read, and the run reads ahead a
  // window of key ranges, one more than its threads, each about
  // kRangeBytes of both files: the cut files grow with the processors.
  const long long ahead =
      (static_cast<long long>(processors().size()) + 2) * 2 * (2 << 20);
  const int grown = static_cast<int>(
      std::max<long long>(4 * kLines, (ahead + (8 << 20)) / 25 + 1));
  const int other = grown / 4;
  const struct {
    const char* name;
    std::vector<std::string> words;
    Files files;
    const char* file;
    const char* append;  // null: the file is cut
    // Under ThreadSanitizer, which runs tests one at a time and slowly, a
    // line appended and a file cut are enough.
    bool under_tsan;
  } cases[] = {
      {"a line appended on the right",
       {"sidecmp", "0", "10", "l.txt", "r.txt", "1"},
       plain,
       "r.txt",
       "9999999999 appended\n",
       true},
      {"a line out of order appended on the left",
       {"sidecmp", "0", "10", "l.txt", "r.txt", "1"},
       plain,
       "l.txt",
       "0000000001 late\n",
       false},
      {"a line appended on the right, sidepick",
       {"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
       plain,
       "r.txt",
       "9999999999 appended\n",
       false},
      {"the right file cut midway through a line",
       {"sidecmp", "0", "10", "l.txt", "r.txt", "1"},
       {other, 12, grown, 3},
       "r.txt",
       nullptr,
       false},
      {"the left file cut, sidepick",
       {"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
       {grown, 2, other, 9},
       "l.txt",
       nullptr,
       true},
  };
  for (const auto& c : cases) {
    if (kThreadSanitizer && !c.under_tsan) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Files& f = c.files;
    write_file(dir / "l.txt", numbered(f.lines_l, f.step_l, "lft"));
    write_file(dir / "r.txt", numbered(f.lines_r, f.step_r, "rgt"));
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    Launch how;
    how.stdout_fd = fds[1];
    pid_t pid = test::start(command(c.words, false), dir, how);
    close(fds[1]);
    bool stuck = wait_until_stuck(fds[0], pid);
    std::string path = dir / c.file;
    if (c.append != nullptr) {
      FILE* file = std::fopen(path.c_str(), "ab");
      ASSERT_NE(nullptr, file);
      std::fputs(c.append, file);
      std::fclose(file);
    } else {
      // An odd count past what was read leaves half a line at the end.
      long long size = static_cast<long long>(test::read_file(path).size());
      long long cut = bytes_read(pid) + (4 << 20) + 13;
      EXPECT_LT(cut, size) << "the run read too far ahead for this test: "
                              "make the files longer";
      ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(cut)));
    }
    std::string out = read_to_end(fds[0]);
    close(fds[0]);
    Result all = test::finish(pid, dir, false);
    all.out = out;
    EXPECT_TRUE(stuck) << "the output never filled the pipe";
    expect_same(run(c.words, dir, true), all);
  }
}

// Under a memory limit (ulimit -v) the default run never ends by a signal,
// and at every limit where the one-pass merge runs, it prints, says and
// returns what that does. The limits: from a little below the least the
// one-pass merge needs, found by bisection, to beyond what a thread stack
// for each processor and the ranges in flight add, in steps finer than most
// stretches between one allocation that fails and the next. The keys of the
// two files never pair, so that most runs print nothing and take little
// time. sidepick's mode 2 cuts the files into the smaller ranges of a merge
// that prints most lines. With |long_line|, a line of the left file midway
// gets that many bytes more: the plan stops there, and the one-pass merge
// that goes on needs room for the line, which the threads must have given
// back.
void sweep_memory_limits(const std::vector<std::string>& words,
                         size_t long_line = 0) {
  TempDir dir;
  std::string left = numbered(kLines, 2, "lft");
  if (long_line > 0) {
    left.insert(left.find('\n', left.size() / 2), long_line, 'x');
  }
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", numbered(kLines, 2, "rgt", 1));
  rlimit stack;
  long stack_kib =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
          ? static_cast<long>(stack.rlim_cur >> 10)
          : 32 << 10;
  long span = static_cast<long>(processors().size()) * stack_kib + (8 << 10);
  long step = std::max(128L, span / 128);
  Result want = run(words, dir, true);
  ASSERT_EQ(0, want.status) << want.err;
  // The one-pass merge allocates the same at every limit: it fails below
  // the least it needs and runs at every limit above.
  long low = 256, high = 64 << 10;  // fails at low, runs at high
  ASSERT_EQ(0, run(words, dir, true, high).status);
  while (high - low > 32) {
    long mid = (low + high) / 2;
    (run(words, dir, true, mid).status == 0 ? high : low) = mid;
  }
  int misses = 0;
  for (long kib = high - 1024; kib <= high + span && misses < 3; kib += step) {
    Result got = run(words, dir, false, kib);
    if (got.status < 128 &&
        (kib < high || (got.status == want.status && got.err == want.err &&
                        got.out == want.out))) {
      continue;
    }
    ++misses;
    SCOPED_TRACE("ulimit -v " + std::to_string(kib) +
                 "; the one-pass merge runs from " + std::to_string(high));
    EXPECT_LT(got.status, 128) << got.err;
    if (kib >= high) expect_same(want, got);
  }
}

TEST_F(ParallelPath, MemoryLimitsSidecmp) {
  if (g_windows) GTEST_SKIP() << "Wine takes no ulimit -v";
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no ulimit -v";
  sweep_memory_limits({"sidecmp", "0", "10", "l.txt", "r.txt", "3"});
}

TEST_F(ParallelPath, MemoryLimitsSidepick) {
  if (g_windows) GTEST_SKIP() << "Wine takes no ulimit -v";
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no ulimit -v";
  sweep_memory_limits({"sidepick", "0", "10", "l.txt", "0", "r.txt", "2"});
}

TEST_F(ParallelPath, MemoryLimitsWithALongLineAfterTheRanges) {
  if (g_windows) GTEST_SKIP() << "Wine takes no ulimit -v";
  if (kSanitized) GTEST_SKIP() << "the sanitizers take no ulimit -v";
  sweep_memory_limits({"sidecmp", "0", "10", "l.txt", "r.txt", "3"},
                      size_t{20} << 20);
}

// The Windows build on files large enough for the path, sorted and with a
// fault planted midway: programs_test holds the Linux build to the same.
TEST_F(ParallelPath, WindowsBuildOnLargeFiles) {
  if (!g_windows) GTEST_SKIP() << "needs --windows";
  TempDir dir;
  std::string left = numbered(kLines, 2, "lft");
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", numbered(kLines, 3, "rgt"));
  // Two lines swapped midway; a line too short for a key at byte 11.
  size_t middle = left.find('\n', left.size() / 2) + 1;
  size_t next = left.find('\n', middle) + 1;
  size_t after = left.find('\n', next) + 1;
  write_file(dir / "u.txt",
             left.substr(0, middle) + left.substr(next, after - next) +
                 left.substr(middle, next - middle) + left.substr(after));
  write_file(dir / "s.txt", left.substr(0, middle) + left.substr(middle, 10) +
                                "\n" + left.substr(next));
  const std::vector<std::string> runs[] = {
      {"sidecmp", "0", "10", "l.txt", "r.txt", "3"},
      {"sidecmp", "0", "10", "u.txt", "r.txt"},
      {"sidecmp", "0", "10", "11", "3", "s.txt", "r.txt", "0"},
      {"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
      {"sidepick", "0", "10", "r.txt", "0", "u.txt", "2"},
      {"sidepick", "0", "10", "11", "3", "r.txt", "0", "11", "s.txt", "1"},
  };
  for (const std::vector<std::string>& words : runs) {
    expect_as_one_processor(words, dir);
  }
}

// Where line |number| (from 1) of |text| starts.
size_t line_start(const std::string& text, int number) {
  size_t at = 0;
  for (int i = 1; i < number; ++i) at = text.find('\n', at) + 1;
  return at;
}

// |text| with lines |number| and |number| + 1 swapped.
std::string swapped(const std::string& text, int number) {
  size_t first = line_start(text, number);
  size_t second = text.find('\n', first) + 1;
  size_t after = text.find('\n', second) + 1;
  return text.substr(0, first) + text.substr(second, after - second) +
         text.substr(first, second - first) + text.substr(after);
}

// |left| with every 13th line gone, every seventh changed after its key
// and a line of a key of its own after every eleventh: each class has
// lines throughout.
std::string changed(const std::string& left) {
  std::string right;
  size_t at = 0;
  for (int i = 0; at < left.size(); ++i) {
    size_t end = left.find('\n', at) + 1;
    std::string line = left.substr(at, end - at);
    at = end;
    if (i % 7 == 0) line[12] = '#';
    if (i % 13 != 0) right += line;
    if (i % 11 == 0) {
      // The keys are even: one more falls between this line and the next.
      char odd[32];
      std::snprintf(odd, sizeof odd, "%010lld new\n",
                    std::atoll(line.c_str()) + 1);
      right += odd;
    }
  }
  return right;
}

// The class files, counts and exit status on the parallel path: what the
// one-pass merge writes, also where a fault midway leaves the rest to it.
// Each file holds what its mode prints.
TEST_F(ParallelPath, ClassFilesCountsAndExitCodes) {
  TempDir dir;
  std::string left = numbered(kLines, 2, "tag");
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", changed(left));
  write_file(dir / "u.txt", swapped(changed(left), kLines / 2));
  const std::vector<std::string> compare = {"sidecmp",
                                            "--counts",
                                            "--exit-code",
                                            "--left-only=c0",
                                            "--right-only=c1",
                                            "--same=c2",
                                            "--different=c3",
                                            "0",
                                            "10"};
  const std::vector<std::string> pick = {
      "sidepick",     "--counts", "--exit-code", "--absent=c0",
      "--present=c1", "0",        "10"};
  struct Run {
    std::vector<std::string> words;
    std::vector<std::vector<std::string>> modes;
  };
  auto with = [](std::vector<std::string> words,
                 const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const Run runs[] = {
      {with(compare, {"l.txt", "r.txt"}),
       {{"sidecmp", "0", "10", "l.txt", "r.txt", "0"},
        {"sidecmp", "0", "10", "l.txt", "r.txt", "1"},
        {"sidecmp", "0", "10", "l.txt", "r.txt", "2"},
        {"sidecmp", "0", "10", "l.txt", "r.txt", "3"}}},
      {with(compare, {"l.txt", "u.txt", "2"}), {}},
      {with(pick, {"l.txt", "0", "r.txt", "2"}),
       {{"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
        {"sidepick", "0", "10", "l.txt", "0", "r.txt", "2"}}},
      {with(pick, {"r.txt", "0", "l.txt", "1"}), {}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::PrintToString(r.words));
    std::vector<std::string> one_files, all_files;
    Result one = run(r.words, dir, true);
    for (const char* file : {"c0", "c1", "c2", "c3"}) {
      one_files.push_back(test::read_file(dir / file));
      std::remove((dir / file).c_str());
    }
    Result all = run(r.words, dir, false);
    expect_same(one, all);
    for (const char* file : {"c0", "c1", "c2", "c3"}) {
      all_files.push_back(test::read_file(dir / file));
      std::remove((dir / file).c_str());
    }
    for (size_t c = 0; c < one_files.size(); ++c) {
      EXPECT_TRUE(one_files[c] == all_files[c])
          << "class " << c << ": "
          << first_difference(one_files[c], all_files[c]);
    }
    for (size_t c = 0; c < r.modes.size(); ++c) {
      std::string mode = run(r.modes[c], dir, false).out;
      EXPECT_FALSE(mode.empty());
      EXPECT_TRUE(mode == all_files[c])
          << "class " << c << ": " << first_difference(mode, all_files[c]);
    }
  }
}

// |text|'s lines in a fixed random order.
std::string shuffled_lines(const std::string& text, unsigned seed) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::mt19937 rng(seed);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string out;
  out.reserve(text.size());
  for (const std::string& line : lines) out += line;
  return out;
}

// --sort on files large enough for the parallel path: shuffled, the output
// is the merge's on the sorted files; in order already, the check lets the
// parallel path merge them as they are. In memory and in runs, on one
// processor and on all.
TEST_F(ParallelPath, SortedWithinTheRun) {
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
  std::string left = numbered(kLines, 2, "tag");
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", changed(left));
  write_file(dir / "lu.txt", shuffled_lines(left, 1));
  write_file(dir / "ru.txt", shuffled_lines(changed(left), 2));
  struct Pair {
    const char* left;
    const char* right;
  };
  const Pair pairs[] = {
      {"lu.txt", "ru.txt"}, {"l.txt", "ru.txt"}, {"l.txt", "r.txt"}};
  const std::vector<std::string> budgets[] = {
      {"--sort"}, {"--sort", "-S", "4M", "-T", dir / "tmp"}};
  for (const Pair& p : pairs) {
    // Under ThreadSanitizer, which runs tests one at a time and slowly, the
    // shuffled pair alone: the others take the same threads.
    if (kThreadSanitizer && &p != pairs) break;
    for (const std::vector<std::string>& sort : budgets) {
      auto sorted = [&](std::vector<std::string> words) {
        words.insert(words.begin() + 1, sort.begin(), sort.end());
        for (std::string& w : words) {
          if (w == "l.txt") w = p.left;
          if (w == "r.txt") w = p.right;
        }
        return words;
      };
      const std::vector<std::string> runs[] = {
          {"sidecmp", "0", "10", "l.txt", "r.txt"},
          {"sidepick", "0", "10", "l.txt", "0", "r.txt", "2"},
      };
      for (const std::vector<std::string>& words : runs) {
        SCOPED_TRACE(testing::PrintToString(sorted(words)));
        Result want = run(words, dir, false);
        expect_same(want, run(sorted(words), dir, false));
        expect_same(want, run(sorted(words), dir, true));
      }
    }
  }
  EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
}

// |text| with |bytes| put before line |number|, or before its line feed
// with |in_line|.
std::string inserted(const std::string& text, int number,
                     const std::string& bytes, bool in_line = false) {
  size_t at = line_start(text, number);
  if (in_line) at = text.find('\n', at);
  std::string out = text;
  out.insert(at, bytes);
  return out;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t from = 0;;) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) return out.append(text, from);
    out.append(text, from, end - from).append("\r\n");
    from = end + 1;
  }
}

// Header and trailer lines and byte ranges left out, on files large enough
// for the path: of different counts in each file, CR LF against LF, a
// trailer before a 0x1A, an unsorted header, and a counter column that
// differs in every pair but is left out.
TEST_F(ParallelPath, HeaderTrailerAndRangesLeftOut) {
  TempDir dir;
  write_file(dir / "l.txt", "9 HEADER\n" + numbered(kLines, 2, "tag") +
                                "TRAILER 1\nTRAILER 2\n");
  write_file(
      dir / "r.txt",
      "H1\r\nH2\r\n" + with_crlf(numbered(kLines, 3, "tag", 0)) + "T\r\n\x1A");
  const std::vector<std::string> runs[] = {
      {"sidecmp", "--header=1,2", "--trailer=2,1", "0", "10", "l.txt", "r.txt"},
      {"sidecmp", "--header=1,2", "--trailer=2,1", "-x", "15,9", "0", "10",
       "l.txt", "r.txt", "2"},
      {"sidecmp", "--header=1,2", "--trailer=2,1", "--exclude=11,3",
       "--exclude=0,5", "0", "10", "l.txt", "r.txt", "3"},
      {"sidepick", "--header=1,2", "--trailer=2,1", "0", "10", "l.txt", "0",
       "r.txt", "2"},
  };
  for (const std::vector<std::string>& words : runs) {
    SCOPED_TRACE(testing::PrintToString(words));
    Result one = run(words, dir, true);
    Result all = run(words, dir, false);
    expect_same(one, all);
    EXPECT_EQ(0, all.status) << all.err;
    EXPECT_NE("", all.out);
  }
}

// A header and a trailer record left among the data of large files: the
// messages name them, and the option that leaves them out, the same way on
// every path.
TEST_F(ParallelPath, ForgottenHeaderAndTrailer) {
  TempDir dir;
  write_file(dir / "l.txt",
             "9 HEADER\n" + numbered(kLines, 2, "tag") + "+TRAILER\n");
  write_file(dir / "r.txt", numbered(kLines, 3, "tag") + "+TRAILER 2\n");
  const std::vector<std::string> runs[] = {
      {"sidecmp", "0", "10", "l.txt", "r.txt", "3"},
      {"sidepick", "--header=1", "0", "10", "l.txt", "0", "r.txt", "1"},
  };
  for (const std::vector<std::string>& words : runs) {
    SCOPED_TRACE(testing::PrintToString(words));
    Result one = run(words, dir, true);
    Result all = run(words, dir, false);
    expect_same(one, all);
    EXPECT_EQ(2, all.status);
    EXPECT_NE(std::string::npos,
              all.err.find("r.txt:360001 may be a trailer record: "
                           "--trailer=1 leaves it out"))
        << all.err;
  }
}

// A 0x1A in the last read of a range, where the plan does not look: more
// than a scan before the cut, in the file whose line did not give the
// split key. The range's merge then stops there having read all its bytes,
// and must not vouch. Where that read lies follows from where the plan
// cuts, so the byte moves through more than a range, in steps shorter than
// a read.
TEST_F(ParallelPath, EndByteInTheLastReadOfARange) {
  TempDir dir;
  write_file(dir / "l.txt", numbered(kLines, 2, "lft"));
  std::string right = numbered(kLines, 3, "rgt");
  // Under Wine and ThreadSanitizer, which run slowly, fewer places.
  size_t step = g_windows || kThreadSanitizer ? 64 << 10 : 32 << 10;
  for (size_t at = 1 << 20; at < (3u << 19); at += step) {
    size_t line = right.find('\n', at) + 1;
    SCOPED_TRACE("0x1A at byte " + std::to_string(line));
    write_file(dir / "r.txt",
               right.substr(0, line) + "\x1A" + right.substr(line));
    expect_as_one_processor({"sidecmp", "0", "10", "l.txt", "r.txt", "1"}, dir);
  }
}

// Faults and long lines where the parallel path must still print, say and
// return what the one-pass merge does, in files of |line_end|: most of
// them near the start, where the plan stops before its first range and the
// one-pass merge runs on after the plan's reads; sidepick's right file at
// fault; faults midway and near the end, where ranges were cut before.
// The files are 600,000 lines of 32 bytes, about 19 MB each.
void expect_faults_as_one_processor(const char* line_end) {
  const int lines = 600000;
  const int middle = lines / 2, near_end = lines - 10;
  const size_t long_line = size_t{20} << 20;
  TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    write_file(dir / name,
               std::string(line_end) == "\n" ? text : with_crlf(text));
  };
  {
    std::string left = numbered(lines, 2, "left-lines");
    std::string right = numbered(lines, 3, "right-line");
    write("l.txt", left);
    write("r.txt", right);
    write("fault12.txt", swapped(left, 12));
    write("fault_middle.txt", swapped(left, middle));
    write("fault_end.txt", swapped(left, near_end));
    write("end_byte.txt", inserted(left, 11, "\x1A"));
    size_t sixth = line_start(left, 6);
    write("short.txt", left.substr(0, sixth) + left.substr(sixth, 10) + "\n" +
                           left.substr(line_start(left, 7)));
    write("long_l.txt", inserted(left, 11, std::string(long_line, 'x'), true));
    write("long_r.txt", inserted(right, 11, std::string(long_line, 'y'), true));
    std::string whole = "a" + std::string(long_line, 'x') + "\nb" +
                        std::string(long_line, 'x') + "\n";
    write("whole_l.txt", whole);
    write("whole_r.txt", whole);
  }
  const struct {
    const char* name;
    std::vector<std::string> words;
    // Under ThreadSanitizer, which runs tests one at a time and slowly, a
    // few rows: the others take the same ways through the programs.
    bool under_tsan;
  } cases[] = {
      {"sidecmp, order fault at line 12",
       {"sidecmp", "0", "10", "fault12.txt", "r.txt", "0"},
       true},
      {"sidecmp, order fault at line 12, every line",
       {"sidecmp", "0", "10", "fault12.txt", "r.txt"},
       false},
      {"sidecmp, the right file at fault at line 12",
       {"sidecmp", "0", "10", "r.txt", "fault12.txt", "1"},
       false},
      {"sidecmp, order fault midway",
       {"sidecmp", "0", "10", "fault_middle.txt", "r.txt", "0"},
       false},
      {"sidecmp, order fault near the end",
       {"sidecmp", "0", "10", "fault_end.txt", "r.txt", "0"},
       false},
      {"sidecmp, 0x1A after line 10",
       {"sidecmp", "0", "10", "end_byte.txt", "r.txt", "0"},
       true},
      {"sidecmp, a line too short for the key at line 6",
       {"sidecmp", "0", "10", "11", "3", "short.txt", "r.txt", "0"},
       false},
      {"sidecmp, a 20 MiB line on the left",
       {"sidecmp", "0", "10", "long_l.txt", "r.txt", "3"},
       true},
      {"sidecmp, a 20 MiB line on the right",
       {"sidecmp", "0", "10", "l.txt", "long_r.txt", "0"},
       false},
      {"sidecmp, whole-line key through 20 MiB lines",
       {"sidecmp", "0", "-1", "whole_l.txt", "whole_r.txt", "2"},
       false},
      {"sidepick, the left file at fault at line 12",
       {"sidepick", "0", "10", "fault12.txt", "0", "r.txt", "1"},
       false},
      {"sidepick, the right file at fault at line 12",
       {"sidepick", "0", "10", "r.txt", "0", "fault12.txt", "2"},
       true},
      {"sidepick, the right file at fault midway",
       {"sidepick", "0", "10", "r.txt", "0", "fault_middle.txt", "1"},
       false},
      {"sidepick, the left file at fault near the end",
       {"sidepick", "0", "10", "fault_end.txt", "0", "r.txt", "2"},
       false},
      {"sidepick, 0x1A after line 10",
       {"sidepick", "0", "10", "end_byte.txt", "0", "r.txt", "1"},
       false},
      {"sidepick, a line too short for the key at line 6",
       {"sidepick", "0", "10", "11", "3", "r.txt", "0", "11", "short.txt", "1"},
       false},
      {"sidepick, a 20 MiB line on the left",
       {"sidepick", "0", "10", "long_l.txt", "0", "r.txt", "2"},
       false},
      {"sidepick, a 20 MiB line on the right",
       {"sidepick", "0", "10", "l.txt", "0", "long_r.txt", "1"},
       false},
      {"sidepick, whole-line key through 20 MiB lines",
       {"sidepick", "0", "-1", "whole_l.txt", "0", "whole_r.txt", "2"},
       true},
  };
  for (const auto& c : cases) {
    if (kThreadSanitizer && !c.under_tsan) continue;
    SCOPED_TRACE(c.name);
    expect_as_one_processor(c.words, dir);
  }
}

TEST_F(ParallelPath, FaultsAndLongLinesLF) {
  expect_faults_as_one_processor("\n");
}

TEST_F(ParallelPath, FaultsAndLongLinesCRLF) {
  expect_faults_as_one_processor("\r\n");
}

// A read that fails once, with EIO, about 5 MB into one file (a disk's
// passing fault; tests/read_fault.cc): the default run reports it as the
// one-pass merge does, with status 2, though reading the same bytes again
// would succeed. Each stops printing where it met the error, so their
// output is only held to be a beginning of the whole.
TEST_F(ParallelPath, ReadErrorMetOnce) {
  if (g_windows) GTEST_SKIP() << "the failing read is made on Linux";
  if (kSanitized) GTEST_SKIP() << "the sanitizers take their own reads";
  TempDir dir;
  write_file(dir / "l.txt", numbered(kLines, 2, "lft"));
  write_file(dir / "r.txt", numbered(kLines, 3, "rgt"));
  const std::vector<std::string> runs[] = {
      {"sidecmp", "0", "10", "l.txt", "r.txt", "1"},
      {"sidecmp", "0", "10", "l.txt", "r.txt"},
      {"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
  };
  for (const std::vector<std::string>& words : runs) {
    for (const char* file : {"l.txt", "r.txt"}) {
      SCOPED_TRACE(testing::PrintToString(words) + ", failing " + file);
      const std::vector<std::string> env = {
          "env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
          std::string("READ_FAULT_FILE=") + file, "READ_FAULT_AT=5000000"};
      Result whole = run(words, dir, true);
      Result one = run(env, words, dir, true, Launch());
      Result all = run(env, words, dir, false, Launch());
      ASSERT_EQ(words[0] + ": " + file + ": Input/output error\n", one.err)
          << "the read did not fail";
      EXPECT_EQ(one.status, all.status);
      EXPECT_EQ(one.err, all.err);
      EXPECT_EQ(0u, whole.out.rfind(one.out, 0));
      EXPECT_EQ(0u, whole.out.rfind(all.out, 0))
          << first_difference(whole.out, all.out);
    }
  }
}

// A read that fails once in the plan's own reads: the first probe of the
// plan, a step into either file, where the plan stops before its first
// range; and the probe for the second range, planned while the first is
// merged, where the first range then does not vouch (an order fault at
// line 12) and the merge goes on from the start. The one-pass merge meets
// the error in each; so must the merge the default run falls back to,
// though a second read of the bytes succeeds. Both start at the files'
// starts, so they read alike and print alike.
TEST_F(ParallelPath, ReadErrorMetByThePlan) {
  if (g_windows) GTEST_SKIP() << "the failing read is made on Linux";
  if (kSanitized) GTEST_SKIP() << "the sanitizers take their own reads";
  TempDir dir;
  std::string left = numbered(kLines, 2, "lft");
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", numbered(kLines, 3, "rgt"));
  write_file(dir / "u.txt", swapped(left, 12));
  // The left file gives the first split key: the first cut is the line
  // after its first probe, 2 MiB in, and the second range's probe reads
  // from a byte before that cut plus 2 MiB.
  const int64_t step = int64_t{2} << 20;
  const int64_t cut = static_cast<int64_t>(line_start(left, step / 25 + 2));
  const struct {
    const char* file;
    int64_t at;
    const char* left;
  } cases[] = {
      {"l.txt", step - 1, "l.txt"},
      {"r.txt", step - 1, "l.txt"},
      {"u.txt", cut + step - 1, "u.txt"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words[] = {
        {"sidecmp", "0", "10", c.left, "r.txt", "1"},
        {"sidepick", "0", "10", c.left, "0", "r.txt", "1"},
    };
    for (const std::vector<std::string>& w : words) {
      SCOPED_TRACE(testing::PrintToString(w) + ", failing " + c.file + " at " +
                   std::to_string(c.at));
      const std::vector<std::string> env = {
          "env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
          std::string("READ_FAULT_FILE=") + c.file,
          "READ_FAULT_AT=" + std::to_string(c.at)};
      Result one = run(env, w, dir, true, Launch());
      ASSERT_NE(std::string::npos,
                one.err.find(w[0] + ": " + c.file + ": Input/output error\n"))
          << "the read did not fail";
      expect_same(one, run(env, w, dir, false, Launch()));
    }
  }
}

// Under a file size limit (ulimit -f) with an order fault printed near
// the limit: the one-pass merge writes its output in blocks, the default
// run a range's output at once, so how far each has read when a write
// fails differs. Both say of the input only what follows output that was
// written: at each limit from well before the fault's place in the output
// to after it they say the same, and the order message once the limit
// lies beyond the fault.
TEST_F(ParallelPath, FileSizeLimitNearAnOrderFault) {
  if (g_windows) GTEST_SKIP() << "the limit is set through Linux";
  TempDir dir;
  std::string left = numbered(kLines, 2, "lft");
  write_file(dir / "l.txt", swapped(left, 50000));
  write_file(dir / "r.txt", numbered(kLines, 3, "rgt"));
  const std::vector<std::string> runs[] = {
      {"sidecmp", "0", "10", "l.txt", "r.txt"},
      {"sidepick", "0", "10", "r.txt", "0", "l.txt", "1"},
  };
  // The line that comes back out of order, as printed.
  std::string fault = "\n" + left.substr(line_start(left, 50000), 14);
  for (const std::vector<std::string>& words : runs) {
    Result whole = run(words, dir, true);
    size_t at = whole.out.find(fault);
    ASSERT_NE(std::string::npos, at);
    for (size_t limit = at - (160 << 10); limit < at + (48 << 10);
         limit += 16 << 10) {
      SCOPED_TRACE(testing::PrintToString(words) + ", ulimit -f of " +
                   std::to_string(limit) + " bytes; the fault is printed at " +
                   std::to_string(at));
      Launch how;
      how.file_size_limit = limit;
      Result one = run({}, words, dir, true, how);
      expect_same(one, run({}, words, dir, false, how));
      EXPECT_EQ(limit > at,
                one.err.find("is not in sorted order") != std::string::npos)
          << one.err;
    }
  }
}

}  // namespace
