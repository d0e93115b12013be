// The programs at the limits of the system: on the size of files, on
// memory, on what a count may reach, and files large enough for the
// parallel path. What a hostile user tried belongs here too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::finish;
using test::Launch;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

// A file size limit (ulimit -f) on the output: a write error with a
// message and status 2, where the signal SIGXFSZ would end the program
// without a word (status 153 in a shell).
TEST(FileSizeLimit, WriteErrorNotSignal) {
  if (g_windows) GTEST_SKIP() << "Windows has no file size limit";
  std::string lines;
  for (int i = 100000; i < 110000; ++i) lines += std::to_string(i) + "\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"sidecmp", {"0", "6", "l.txt", "r.txt"}},
      {"sidepick", {"0", "6", "l.txt", "0", "r.txt", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    write_file(dir / "l.txt", lines);
    write_file(dir / "r.txt", lines);
    Launch how;
    std::string out = dir / "out.txt";
    how.stdout_path = out.c_str();
    how.file_size_limit = 4096;
    Result r = test::run(command(c.program, c.args), dir, how);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string(c.program) + ": write error: File too large\n",
              r.err);
    // What fitted was written.
    EXPECT_EQ(4096u, read_file(out).size());
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its shadow memory needs no ulimit -v
#else
constexpr bool kSanitized = false;
#endif

// What a hostile user tried: names that would break a message, too little
// memory, a closed pipe with SIGPIPE blocked.
TEST(Faults, HostileRuns) {
  const char* programs[] = {"sidecmp", "sidepick"};
  auto args_for = [](const std::string& program, const std::string& left,
                     const std::string& right) {
    return program == "sidecmp"
               ? std::vector<std::string>{"0", "3", left, right}
               : std::vector<std::string>{"0", "3", left, "0", right, "1"};
  };
  for (const std::string program : programs) {
    SCOPED_TRACE(program);
    if (g_windows) continue;
    TempDir dir;
    write_file(dir / "r.txt", "001 a\n");
    // A name with a line feed or an escape stays on one line, quoted.
    const std::pair<std::string, std::string> names[] = {
        {"no\nsuch", "'no'$'\\n''such'"},
        {"x\033[31m", "'x'$'\\033''[31m'"},
        {"", "''"},
    };
    for (const auto& [name, quoted] : names) {
      Result r = run(program, args_for(program, name, "r.txt"), dir);
      EXPECT_EQ(2, r.status);
      EXPECT_EQ(program + ": " + quoted + ": No such file or directory\n",
                r.err);
    }
    // A write to a pipe whose reader has left, with SIGPIPE blocked.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    Launch how;
    how.stdout_fd = fds[1];
    how.block_sigpipe = true;
    write_file(dir / "l.txt", "000 a\n");
    Result gone = test::run(
        command(program, args_for(program, "r.txt", "l.txt")), dir, how);
    close(fds[1]);
    EXPECT_EQ(2, gone.status);
    EXPECT_EQ(program + ": write error: Broken pipe\n", gone.err);
    // Too little memory, for the first buffers or for a long line later:
    // a message and status 2, never an abort; what was printed stays. The
    // limits are set from the least memory a run on short lines needs on
    // this system, found by bisection.
    if (kSanitized) continue;
    // The long line stays under the size of the parallel path.
    write_file(dir / "long.txt", "000 a\n" + std::string(12 << 20, 'x') + "\n");
    auto limited = [&](long kib, const std::string& left) {
      std::vector<std::string> words = {
          "/bin/sh", "-c",
          "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
      std::vector<std::string> cmd =
          command(program, args_for(program, left, "r.txt"));
      words.insert(words.end(), cmd.begin(), cmd.end());
      return test::run(words, dir);
    };
    long low = 1000, high = 256000;  // fails at low, runs at high
    ASSERT_EQ(0, limited(high, "l.txt").status);
    while (high - low > 50) {
      long mid = (low + high) / 2;
      (limited(mid, "l.txt").status == 0 ? high : low) = mid;
    }
    struct {
      long limit;
      std::string out, err;
    } limits[] = {
        {high - 200, "", "Cannot allocate memory"},
        {high + 2000, program == "sidecmp" ? "000 a < \n" : "",
         "long.txt: Cannot allocate memory"},
    };
    for (const auto& limit : limits) {
      SCOPED_TRACE(limit.limit);
      Result r = limited(limit.limit, "long.txt");
      EXPECT_EQ(2, r.status);
      EXPECT_EQ(limit.out, r.out);
      EXPECT_NE(std::string::npos, r.err.find(limit.err)) << r.err;
    }
  }
}

// A pipe whose writer stays: the input ends at its 0x1A, so the run ends
// there too, as it did before bytes after a 0x1A were counted, and does
// not wait for an end of the pipe that may never come (tail -f, a device).
TEST(Faults, EndByteInAPipeThatStaysOpen) {
  if (g_windows) GTEST_SKIP() << "a FIFO is for Linux";
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  write_file(dir / "l.txt", "001 a\n");
  ASSERT_EQ(0, mkfifo((dir / "r").c_str(), 0600));
  for (const char* program : {"sidecmp", "sidepick"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = {"0", "3", "l.txt", "r"};
    if (std::string(program) == "sidepick")
      args = {"0", "3", "l.txt", "0", "r", "2"};
    pid_t pid = start(program, args, dir, nullptr, false, -1, /*deadline=*/10);
    int fd = open_fifo_writer(dir / "r");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd,
                          "001 a\n\x1A"
                          "002 b\n"));
    Result r = finish(pid, dir);
    close(fd);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        with_line_ends(std::string(program) == "sidecmp" ? "001 a = 001 a\n"
                                                         : "001 a\n"),
        r.out);
  }
}

// A procfs file reports size 0 whatever it holds: the bytes after its 0x1A
// are counted by reading on, as in a pipe, not by that size. Here its
// environment, 500,024 bytes with the 0x1A third, more than one read.
TEST(Faults, EndByteInAProcfsFile) {
  if (g_windows) GTEST_SKIP() << "procfs is Linux's";
  TempDir dir;
  write_file(dir / "empty.txt", "");
  const std::string big(100000, 'a');
  std::vector<std::string> words = {"env", "-i", "A=\x1A"};
  for (int i = 1; i <= 5; ++i) {
    words.push_back("B" + std::to_string(i) + "=" + big);
  }
  std::vector<std::string> program =
      command("sidecmp", {"0", "0", "/proc/self/environ", "empty.txt", "0"});
  words.insert(words.end(), program.begin(), program.end());
  Result r = test::run(words, dir);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "sidecmp: /proc/self/environ:1: warning: the input ends at a byte "
      "0x1A; 500021 bytes after it were not read\n",
      r.err);
}

// More than 2^32 bytes and 2^31 lines through a FIFO: nothing may wrap,
// and the line number in the message is the count. Half a minute on a
// release build, far longer under the sanitizers, so it runs only when
// BIG_INPUT_TEST is set.
TEST(Faults, InputBeyond4GiBAnd2To31Lines) {
  if (std::getenv("BIG_INPUT_TEST") == nullptr || g_windows) {
    GTEST_SKIP() << "set BIG_INPUT_TEST=1 to run";
  }
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  write_file(dir / "l.txt", "a\n");
  ASSERT_EQ(0, mkfifo((dir / "r").c_str(), 0600));
  pid_t pid = start("sidepick", {"0", "1", "l.txt", "0", "r", "1"}, dir,
                    nullptr, false, -1, /*deadline=*/1800);
  int fd = open_fifo_writer(dir / "r");
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  std::string block;
  for (int i = 0; i < (1 << 19); ++i) block += "a\n";
  // 2^12 blocks of 2^19 lines: 2^31 lines, 2^32 bytes; then three more.
  bool written = true;
  for (int i = 0; written && i < (1 << 12); ++i) written = write_all(fd, block);
  written = written && write_all(fd, "a\nc\nb\n");
  close(fd);
  Result r = finish(pid, dir);
  EXPECT_TRUE(written);
  EXPECT_EQ(with_line_ends("c\nb\n"), r.out);
  EXPECT_EQ(2, r.status);
  std::string line = std::to_string((uint64_t{1} << 31) + 3);
  EXPECT_EQ(with_line_ends("sidepick: r:" + line +
                           ": is not in sorted order: \"b\" after \"c\"\n" +
                           sort_hint("sidepick", "0 1", "r") + "\n"),
            r.err);
}

// Files large enough for the parallel path: what it prints, says and
// returns is the one-pass merge's (one processor, by taskset), sorted or
// not, and a full disk or a reader that leaves stops it as it stops that.
TEST(Faults, ParallelPathOnLargeFiles) {
  if (g_windows) GTEST_SKIP() << "taskset is for Linux";
  TempDir dir;
  std::string left, right, unsorted;
  char line[32];
  for (int i = 0; i < 700000; ++i) {
    std::snprintf(line, sizeof line, "%010d left %d\n", 2 * i, i % 7);
    left += line;
    std::snprintf(line, sizeof line, "%010d right %d\n", 3 * i, i % 5);
    right += line;
  }
  // Two lines swapped midway, and a line too short for the key later.
  unsorted = left;
  size_t middle = unsorted.find('\n', unsorted.size() / 2) + 1;
  size_t next = unsorted.find('\n', middle) + 1;
  size_t after = unsorted.find('\n', next) + 1;
  unsorted = unsorted.substr(0, middle) + unsorted.substr(next, after - next) +
             unsorted.substr(middle, next - middle) + unsorted.substr(after);
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", right);
  write_file(dir / "u.txt", unsorted);
  write_file(dir / "s.txt", left.substr(0, left.size() / 3) + "short\n" +
                                left.substr(left.size() / 3 + 1));
  const std::vector<std::string> runs[] = {
      {"sidecmp", "0", "10", "l.txt", "r.txt"},
      {"sidecmp", "0", "10", "l.txt", "r.txt", "3"},
      {"sidecmp", "0", "10", "u.txt", "r.txt"},
      {"sidecmp", "0", "10", "s.txt", "r.txt", "0"},
      {"sidepick", "0", "10", "l.txt", "0", "r.txt", "1"},
      {"sidepick", "0", "10", "r.txt", "0", "u.txt", "2"},
  };
  for (const std::vector<std::string>& words : runs) {
    std::vector<std::string> args(words.begin() + 1, words.end());
    SCOPED_TRACE(testing::PrintToString(words));
    Result all = run(words[0], args, dir);
    std::vector<std::string> one = command(words[0], args);
    one.insert(one.begin(),
               {"taskset", "-c", std::to_string(processors().at(0))});
    Result single = test::run(one, dir);
    EXPECT_EQ(single.status, all.status);
    EXPECT_EQ(single.err, all.err);
    EXPECT_TRUE(single.out == all.out) << "outputs differ";
  }
  const std::vector<std::string> args = {"0", "10", "l.txt", "r.txt"};
  Result full = run("sidecmp", args, dir, "/dev/full");
  EXPECT_EQ(2, full.status);
  EXPECT_EQ("sidecmp: write error: No space left on device\n", full.err);
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  std::thread reader([&] {
    char buf[4096];
    read(fds[0], buf, sizeof buf);
    close(fds[0]);
  });
  Result gone = run("sidecmp", args, dir, nullptr, false, fds[1]);
  reader.join();
  close(fds[1]);
  EXPECT_EQ(128 + SIGPIPE, gone.status);
  EXPECT_EQ("", gone.err);
}

}  // namespace
