// Where the results go: a full disk, a closed standard output, a reader
// that leaves, results that must not wait for more input, and an output
// that is also an input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// A full disk and a closed standard output are reported, as is a failed
// write of the help text.
void check_write_errors(const char* program,
                        const std::vector<std::string>& args,
                        const std::pair<std::string, std::string>& left,
                        const std::pair<std::string, std::string>& right) {
  TempDir dir;
  write_file(dir / left.first, left.second);
  write_file(dir / right.first, right.second);
  std::string prefix = std::string(program) + ": write error: ";
  Result full = run(program, args, dir, "/dev/full");
  EXPECT_EQ(2, full.status);
  EXPECT_NE(std::string::npos,
            full.err.find(prefix + "No space left on device"))
      << full.err;
  Result closed = run(program, args, dir, nullptr, /*close_stdout=*/true);
  EXPECT_EQ(2, closed.status);
  EXPECT_NE(std::string::npos, closed.err.find(prefix)) << closed.err;
  Result help = run(program, {}, dir, "/dev/full");
  EXPECT_EQ(2, help.status);
  EXPECT_NE(std::string::npos, help.err.find(prefix)) << help.err;
}

// A reader that leaves early ends the run quietly: by SIGPIPE on Linux
// (though the program started with it ignored), with status 2 on Windows,
// which has no such signal. It leaves before the only write, or after the
// first line, midway through far more output than a pipe holds.
void check_early_reader(const char* program,
                        const std::vector<std::string>& args,
                        const std::string& first_line) {
  TempDir dir;
  std::string many;
  for (int i = 0; i < 40000; ++i) many += std::to_string(1000000 + i) + "\n";
  write_file(dir / "many.txt", many);
  write_file(dir / "empty.txt", "");
  std::string first = with_line_ends(first_line);
  for (size_t wanted : {size_t{0}, first.size()}) {
    SCOPED_TRACE(wanted);
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    std::string got;
    std::thread reader([&] {
      char buf[64];
      while (got.size() < wanted) {
        ssize_t n =
            read(fds[0], buf, std::min(sizeof buf, wanted - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      close(fds[0]);
    });
    Result gone = run(program, args, dir, nullptr, false, fds[1]);
    reader.join();
    close(fds[1]);
    EXPECT_EQ(first.substr(0, wanted), got);
    EXPECT_EQ(g_windows ? 2 : 128 + SIGPIPE, gone.status);
    EXPECT_EQ("", gone.err);
  }
}

TEST(Sidecmp, WriteErrors) {
  check_write_errors("sidecmp", {"0", "3", "l.txt", "r.txt"}, kLeft, kRight);
  check_early_reader("sidecmp", {"0", "7", "many.txt", "empty.txt"},
                     "1000000 < \n");
}

TEST(Sidepick, WriteErrors) {
  check_write_errors("sidepick", pick("1"), kPickLeft, kPickRight);
  check_early_reader("sidepick", {"0", "7", "empty.txt", "0", "many.txt", "1"},
                     "1000000\n");
}

// Both ends are closed on exec, so a program started meanwhile holds
// neither.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_end(&read_end);
    close_end(&write_end);
  }
  static void close_end(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
};

// Reads from |fd| until |want| bytes came, the writer closed, or nothing
// came for ten seconds.
std::string read_for(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Every result reaches standard output before the program waits for more
// input: the next input lines are written only once the result before
// them has been read.
TEST(Faults, ResultsAreNotHeldBackWhileAFifoIsEmpty) {
  if (g_windows) GTEST_SKIP() << "FIFOs are no Windows files";
  signal(SIGPIPE, SIG_IGN);  // a program that died must not end us too
  struct Step {
    std::string left, right;
    bool close_left, close_right;
    std::string out;
  };
  struct {
    const char* program;
    std::vector<std::string> args;
    std::vector<Step> steps;
  } cases[] = {
      {"sidecmp",
       {"0", "3", "l", "r"},
       {{"001 a\n", "001 a\n", false, false, "001 a = 001 a\n"},
        {"002 b\n", "003 c\n", false, false, "002 b < \n"},
        {"", "", true, false, " > 003 c\n"},
        {"", "004 d\n", false, false, " > 004 d\n"},
        {"", "", false, true, ""}}},
      {"sidepick",
       {"0", "3", "l", "2", "r", "2"},
       {{"001 x\n", "a 001\n", false, false, "a 001\n"},
        {"003 y\n", "b 001\n", false, false, "b 001\n"},
        {"", "c 003\n", false, false, "c 003\n"},
        {"", "d 003\n", true, false, "d 003\n"},
        {"", "", false, true, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    ASSERT_EQ(0, mkfifo((dir / "l").c_str(), 0600));
    ASSERT_EQ(0, mkfifo((dir / "r").c_str(), 0600));
    Pipe out;
    pid_t pid = start(c.program, c.args, dir, nullptr, false, out.write_end);
    Pipe::close_end(&out.write_end);
    // The programs open the left input first.
    int left = open_fifo_writer(dir / "l");
    int right = left < 0 ? -1 : open_fifo_writer(dir / "r");
    EXPECT_GE(right, 0);
    for (size_t i = 0; right >= 0 && i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      EXPECT_TRUE(write_all(left, step.left));
      if (step.close_left) Pipe::close_end(&left);
      EXPECT_TRUE(write_all(right, step.right));
      if (step.close_right) Pipe::close_end(&right);
      std::string want = with_line_ends(step.out);
      EXPECT_EQ(want, read_for(out.read_end, want.size()));
      if (testing::Test::HasFailure()) break;  // each miss costs a wait
    }
    Pipe::close_end(&left);
    Pipe::close_end(&right);
    EXPECT_EQ("", read_for(out.read_end, 1));
    Result r = finish(pid, dir, false);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
  }
}

// Output appended to, or written over, an input is refused before anything
// is read or written, on files large enough for the parallel path too. The
// programs are started as a shell starts them, standard output a file
// opened by the parent: under Wine that handle names no volume and no path.
// A file of the same size and content in another folder is another file,
// and an output that is no regular file is never refused, even where it is
// an input too.
TEST(Faults, OutputOntoAnInputIsRefused) {
  TempDir dir;
  const std::string small = "001 a\n002 b\n";
  std::string big;  // alone over the parallel path's size, 18 MiB
  char line[16];
  for (int i = 0; i < 1500000; ++i) {
    std::snprintf(line, sizeof line, "%09d x\n", i);
    big += line;
  }
  ASSERT_EQ(0, mkdir((dir / "other").c_str(), 0700));
  struct {
    const char* name;
    const std::string* content;
    std::string left, output;
    int flags;
    std::string refused;  // the input named, or "" when it runs
  } cases[] = {
      {">> onto the left input", &small, "l.txt", "l.txt", O_APPEND, "l.txt"},
      {"> onto the left input", &small, "l.txt", "l.txt", O_TRUNC, "l.txt"},
      {"> onto the right input", &small, "l.txt", "r.txt", O_TRUNC, "r.txt"},
      {">> onto a hard link to the left input", &small, "l.txt", "link.txt",
       O_APPEND, "l.txt"},
      {">> onto a large input", &big, "l.txt", "l.txt", O_APPEND, "l.txt"},
      {"> onto a large input", &big, "l.txt", "l.txt", O_TRUNC, "l.txt"},
      {">> onto a copy in another folder", &small, "l.txt", "other/l.txt",
       O_APPEND, ""},
      {"/dev/null as input and output", &small, "/dev/null", "/dev/null",
       O_TRUNC, ""},
  };
  for (const std::string program : {"sidecmp", "sidepick"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + ": " + c.name);
      std::vector<std::string> args = {"0", "3", c.left, "r.txt"};
      if (program == "sidepick") args = {"0", "3", c.left, "0", "r.txt", "2"};
      write_file(dir / "l.txt", *c.content);
      write_file(dir / "r.txt", *c.content);
      write_file(dir / "other/l.txt", *c.content);
      unlink((dir / "link.txt").c_str());
      ASSERT_EQ(0, link((dir / "l.txt").c_str(), (dir / "link.txt").c_str()));
      bool device = c.output.rfind("/dev/", 0) == 0;
      std::string path = device ? c.output : dir / c.output;
      std::string expected = c.flags == O_APPEND ? *c.content : "";
      if (c.refused.empty()) expected += run(program, args, dir).out;
      int fd = open(path.c_str(), O_WRONLY | c.flags);
      ASSERT_GE(fd, 0);
      // Started by a shell, with a cap on file size: a program that reads
      // its own output back grows it by gigabytes until the deadline.
      std::vector<std::string> words = {
          "/bin/sh", "-c", "ulimit -f 80000 && exec \"$0\" \"$@\""};
      std::vector<std::string> cmd = command(program, args);
      words.insert(words.end(), cmd.begin(), cmd.end());
      Result r = test::run(words, dir, launch(nullptr, false, fd, 20));
      close(fd);
      EXPECT_EQ(c.refused.empty() ? 0 : 2, r.status);
      EXPECT_EQ(c.refused.empty() ? ""
                                  : with_line_ends(program + ": " + c.refused +
                                                   ": input file is output "
                                                   "file\n"),
                r.err);
      if (!device) {
        EXPECT_TRUE(read_file(path) == expected) << "output differs";
      }
    }
  }
}

// sidesort's progress line, in the user's language, goes to a terminal
// only where the sorted lines do not: with both on one terminal, not one
// fragment of it may land among them. -S 1 makes the sort take the
// second the line waits for.
TEST(Output, SortProgressStaysOutOfTheResult) {
  if (g_sidesort.empty() || g_windows) GTEST_SKIP() << "no sidesort to run";
  TempDir dir;
  std::string input;
  for (uint64_t i = 0; i < 400000; ++i) {
    input += std::to_string(100000000 + i * 7919 % 100000000) + " line\n";
  }
  write_file(dir / "f", input);
  std::vector<std::string> args = {"-S", "1", "0", "9", "f"};
  auto began = std::chrono::steady_clock::now();
  Result apart =
      run_with_stderr_on_terminal("sidesort", args, "ja_JP.UTF-8", dir);
  EXPECT_EQ(apart.status, 0);
  // A fast machine may finish before the line's first second: then there
  // is nothing to look for.
  if (std::chrono::steady_clock::now() - began > std::chrono::seconds(2)) {
    // Reading or merging, whichever it shows.
    EXPECT_NE(apart.err.find("\rsidesort: "), std::string::npos) << apart.err;
    EXPECT_NE(apart.err.find("中: "), std::string::npos) << apart.err;
  }
  Result together = run_on_terminal("sidesort", args, "ja_JP.UTF-8", dir);
  EXPECT_EQ(together.status, 0);
  EXPECT_EQ(together.out.size(), input.size());
  EXPECT_EQ(together.out.find('\r'), std::string::npos);
}

// The progress line is blanked before every message, before the output
// file's write error at the end too. The pipe stays open two seconds after
// its lines, which holds the sort past the second the line waits for; on
// one processor the sorted lines go out in one part, whose line shows
// every 16 MiB, and the file size limit (20 or 40 MB, as the shell counts
// blocks) fails the write after the first.
TEST(Output, SortProgressClearedBeforeAnOutputError) {
  if (g_sidesort.empty() || g_windows) GTEST_SKIP() << "no sidesort to run";
  TempDir dir;
  std::string input;  // 51 MB, out of order
  for (uint64_t i = 0; i < 3400000; ++i) {
    input += std::to_string(100000000 + i * 7919 % 100000000) + " line\n";
  }
  write_file(dir / "in", input);
  cpu_set_t set;
  size_t cpu = 0;  // the first processor this process may run on
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    while (cpu + 1 < CPU_SETSIZE && !CPU_ISSET(cpu, &set)) ++cpu;
  }
  std::vector<std::string> words = {
      "/bin/sh", "-c",
      "trap '' XFSZ; ulimit -f 40000; { cat in; sleep 2; } | taskset -c " +
          std::to_string(cpu) + " \"$0\" \"$@\""};
  for (const std::string& word : command("sidesort", {})) words.push_back(word);
  for (const char* arg : {"-S", "1G", "0", "9", "/dev/stdin", "out"}) {
    words.push_back(arg);
  }
  Result r = run_with_stderr_on_terminal(words, "C", dir);
  EXPECT_EQ(2, r.status) << r.err;
  EXPECT_NE(r.err.find("\rsidesort: "), std::string::npos) << r.err;
  size_t at = r.err.find("sidesort: out: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\r' || r.err[at - 1] == '\n')
      << r.err;
}

}  // namespace
