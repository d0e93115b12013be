// sidesort's header and trailer lines and its check of order, against the
// order model: from a file and from a pipe, in memory and in runs, and on
// files large enough for every processor to take a part.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "order_model.h"
#include "support.h"

namespace {

const std::string kSidesort = SIDESORT_PATH;

// Runs sidesort on |in| as a file, or through a pipe where |pipe|.
test::Result sort_run(const test::TempDir& dir, const std::string& in,
                      std::vector<std::string> args, bool pipe) {
  test::write_file(dir / "in", in);
  if (!pipe) {
    args.insert(args.begin(), kSidesort);
    args.push_back("in");
    return test::run(args, dir);
  }
  std::string command = "cat in | '" + kSidesort + "'";
  for (const std::string& arg : args) command += " " + arg;
  return test::run({"/bin/sh", "-c", command + " /dev/stdin"}, dir);
}

std::string random_line(std::mt19937* rng, size_t min_length, size_t spread) {
  static const char kBytes[] = {'a', 'b', 'c', ' ', '\r', '\0', '\xFF'};
  size_t length = min_length + (*rng)() % spread;
  std::string line;
  for (size_t i = 0; i < length; ++i) line += kBytes[(*rng)() % sizeof kBytes];
  return line;
}

// Header lines (any bytes, too short for the key or not), data lines long
// enough for the key with line ends of both kinds, trailer lines the last
// of which may have no line end: the sort keeps the frame as it was.
TEST(SidesortFrame, MatchesModelFromFilesAndPipes) {
  std::mt19937 rng(31);
  test::TempDir dir;
  const std::vector<order_model::Field> fields = {{1, 2}};
  for (size_t round = 0; round < 9; ++round) {
    size_t header = round % 3, trailer = (round / 3) % 3;
    std::string head, data, tail;
    for (size_t i = 0; i < header; ++i) head += random_line(&rng, 0, 5) + "\n";
    size_t lines = round % 2 == 0 ? 40 : 400;
    for (size_t i = 0; i < lines; ++i) {
      data += random_line(&rng, 3, 40) + ((rng() % 3 == 0) ? "\r\n" : "\n");
    }
    for (size_t i = 0; i < trailer; ++i) {
      // A trailer line longer than the window of -S 300, now and then.
      // Not empty: without its line end it would be no line.
      tail += random_line(&rng, 1, round == 5 ? 900 : 5) + "\n";
    }
    if (trailer > 0 && rng() % 2 == 0) tail.pop_back();
    std::string sorted;
    ASSERT_TRUE(order_model::sort_file(data, fields, &sorted));
    std::string want = head + sorted + tail;
    for (bool pipe : {false, true}) {
      for (const char* budget : {"1G", "300"}) {
        SCOPED_TRACE("round " + std::to_string(round) + (pipe ? ", pipe" : "") +
                     ", -S " + budget);
        test::Result r =
            sort_run(dir, head + data + tail,
                     {"-S", budget, "--header=" + std::to_string(header),
                      "--trailer=" + std::to_string(trailer), "1", "2"},
                     pipe);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.out == want);
        test::Result check =
            sort_run(dir, want,
                     {"-c", "-S", budget, "--header=" + std::to_string(header),
                      "--trailer=" + std::to_string(trailer), "1", "2"},
                     pipe);
        EXPECT_EQ(check.status, 0) << check.err;
      }
    }
  }
}

// On a pipe the trailer is known only at its end: a 0x1A that ends it,
// and too few lines there.
TEST(SidesortFrame, EndOfAPipe) {
  const struct {
    const char* trailer;
    std::string in, out;
    int status;
    std::string err;
  } cases[] = {
      {"1", "H\nb\na\nT\n\x1A", "H\na\nb\nT\n", 0, ""},
      {"1", "H\nb\na\nT\x1A", "H\na\nb\nT", 0, ""},
      {"1",
       "H\nb\na\nT\x1A"
       "x\n",
       "", 2,
       "sidesort: /dev/stdin:4: byte 0x1A before the end of the file: the "
       "bytes after it would be lost\n"},
      {"3", "H\n" + std::string(500, 'x') + "\nT", "", 2,
       "sidesort: /dev/stdin: 3 lines, fewer than the 1 header and 3 "
       "trailer lines\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    for (const char* budget : {"1G", "300"}) {
      SCOPED_TRACE(c.in.substr(0, 12) + ", -S " + budget);
      test::Result r =
          sort_run(dir, c.in,
                   {"-S", budget, "--header=1",
                    std::string("--trailer=") + c.trailer, "0", "1"},
                   true);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(r.out == c.out) << r.out;
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// Fixed-width lines with ascending keys: line i (from 0) has key 2i.
std::string ascending_lines(size_t count) {
  std::string text;
  char line[40];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%09zu some data of the line %05zu\n",
                  2 * i, i % 100000);
    text += line;
  }
  return text;
}

constexpr size_t kLineBytes = 38;

// Line |index| (from 0) given a key below the line before it.
void put_fault(std::string* text, size_t index) {
  char key[16];
  std::snprintf(key, sizeof key, "%09zu", 2 * index - 3);
  text->replace(index * kLineBytes, 9, key);
}

// What the check says of that fault, the header line before it.
// A pipe is sorted into a file, not in place.
std::string fault_message(size_t index, const char* path = "in",
                          bool pipe = false) {
  char message[300];
  std::snprintf(message, sizeof message,
                "sidesort: %s:%zu: is not in sorted order: \"%09zu\" after "
                "\"%09zu\"\n"
                "sidesort: to sort %s: sidesort "
                "--header=1 --trailer=1 0 9 %s %s\n",
                path, index + 2, 2 * index - 3, 2 * index - 2,
                pipe ? "this input into a file in this order"
                     : "the file into this order",
                path, pipe ? "sorted.txt" : path);
  return message;
}

// 6 MiB: the check splits it among the processors, cut where a line
// starts at a half, a third or a quarter. A fault on such a line is found
// against the line before the part; of several faults, the first in the
// file is told, whichever part finds its fault first.
TEST(SidesortFrame, ParallelCheckTellsTheFirstFault) {
  const size_t lines = 12 * 16384;
  const std::string sorted = ascending_lines(lines);
  ASSERT_EQ(sorted.size(), lines * kLineBytes);
  test::TempDir dir;
  const std::vector<std::string> check = {"-c", "--header=1", "--trailer=1",
                                          "0", "9"};
  // The frame's lines would be out of order as data.
  const std::string head = "999999999 header\n", tail = "000000000 trailer";
  EXPECT_EQ(sort_run(dir, head + sorted + tail, check, false).status, 0);
  const struct {
    std::vector<size_t> faults;
    size_t told;
  } cases[] = {
      {{lines / 2}, lines / 2},
      {{lines / 3}, lines / 3},
      {{lines / 4}, lines / 4},
      {{lines * 3 / 4}, lines * 3 / 4},
      {{lines - 1}, lines - 1},
      {{lines / 10, lines * 6 / 10, lines * 9 / 10}, lines / 10},
      {{lines / 2 + 1, lines - 5}, lines / 2 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first fault at " + std::to_string(c.told));
    std::string text = sorted;
    for (size_t at : c.faults) put_fault(&text, at);
    test::Result r = sort_run(dir, head + text + tail, check, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fault_message(c.told));
  }
}

// Windows of 4 KiB, 107 lines each after the header: a fault on a
// window's first line is found against the last line of the window before.
TEST(SidesortFrame, CheckAcrossWindows) {
  const std::string sorted = ascending_lines(1000);
  test::TempDir dir;
  for (bool pipe : {false, true}) {
    for (size_t at :
         {size_t{106}, size_t{107}, size_t{108}, size_t{214}, size_t{999}}) {
      SCOPED_TRACE(std::to_string(at) + (pipe ? ", pipe" : ""));
      std::string text = sorted;
      put_fault(&text, at);
      test::Result r = sort_run(
          dir, "999999999 header\n" + text + "000000000 trailer\n",
          {"-c", "-S", "4K", "--header=1", "--trailer=1", "0", "9"}, pipe);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, fault_message(at, pipe ? "/dev/stdin" : "in", pipe));
    }
  }
}

// Large enough that every processor indexes and sorts a part, in memory
// and in runs; the frame is written once, around all of it.
TEST(SidesortFrame, LargeFileInMemoryAndInRuns) {
  std::string data = ascending_lines(12 * 16384);
  std::vector<std::string> lines;
  for (size_t at = 0; at < data.size(); at += kLineBytes) {
    lines.push_back(data.substr(at, kLineBytes));
  }
  std::mt19937 rng(5);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string shuffled;
  for (const std::string& line : lines) shuffled += line;
  const std::string head = "HEADER\r\n", tail = "TRAILER 1\nTRAILER 2";
  test::TempDir dir;
  for (const char* budget : {"1G", "1M"}) {
    SCOPED_TRACE(budget);
    test::Result r =
        sort_run(dir, head + shuffled + tail,
                 {"-S", budget, "--header=1", "--trailer=2", "0", "9"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == head + data + tail);
  }
}

// The runs merged in parts side by side, each written at its own offset
// in the output, after a header and before a trailer: to an output file,
// to the input itself, and to standard output already written into, where
// the parts start after what is there. At -S 2M a run holds 24,576
// lines: three runs, each of the 4,096 lines and more that are written in
// parts and so sampled, 1.5 MB of them, above the 1 MiB at which the merge
// is cut into parts, a part for each processor. Appended to, standard
// output takes the one merge. (On one processor there are no parts, and
// this checks the one merge.)
TEST(SidesortFrame, HeaderAndTrailerAroundRunsMergedInParts) {
  std::mt19937 rng(34);
  std::string data;
  char line[32];
  for (int i = 0; i < 70000; ++i) {
    std::snprintf(line, sizeof line, "%09u %010d\n",
                  static_cast<unsigned>(rng() % 1000000000), i);
    data += line;
  }
  std::string sorted;
  ASSERT_TRUE(order_model::sort_file(data, {{0, 9}}, &sorted));
  const std::string head = "HEADER\r\n", tail = "TRAILER";
  const std::string before = "written before\n";
  enum Where { kFile, kInput, kAfter, kAppended };
  const struct {
    const char* name;
    Where where;
  } cases[] = {{"an output file", kFile},
               {"the input replaced", kInput},
               {"standard output after bytes written", kAfter},
               {"standard output appended to", kAppended}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "in", head + data + tail);
    std::vector<std::string> command = {
        kSidesort,    "-S",          "2560000", "-T", dir.path,
        "--header=1", "--trailer=1", "0",       "9",  "in"};
    if (c.where == kFile || c.where == kInput) {
      command.push_back(c.where == kFile ? "out" : "in");
    }
    test::Launch how;
    int fd = -1;
    if (c.where == kAfter || c.where == kAppended) {
      test::write_file(dir / "out", before);
      fd = open((dir / "out").c_str(),
                c.where == kAfter ? O_WRONLY : O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(before.size()));
      how.stdout_fd = fd;
    } else {
      how.stdout_path = "/dev/null";
    }
    test::Result r = test::run(command, dir, how);
    if (fd >= 0) close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string want = head + sorted + tail;
    if (fd >= 0) want = before + want;
    std::string got = test::read_file(dir / (c.where == kInput ? "in" : "out"));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 40);
  }
}

}  // namespace
