// sidesort's options through the built program, on Windows too: header and
// trailer lines kept where they are, byte for byte, the check of order and
// its three statuses, and their faults.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

// One run of sidesort and all it must give back. The rows of both tables below fill it by
// position, so a new field in the middle shifts every row.
struct SortCase {
  const char* name;
  // Passed on without the program's name. The input is written under the name "in" but not added
  // here, so a row must name "in" itself.
  std::vector<std::string> args;
  std::string in;
  /// Standard output byte for byte: sidesort writes lines as they came.
  std::string out;
  // 0 for sorted or in order, 1 where the check finds lines out of order, 2 for a fault.
  int status;
  // One entry for each line of standard error, without its line end: run_sort_cases adds that. An
  // empty list expects no message.
  std::vector<std::string> err;
};

// Runs the rows one after another. The checks are EXPECT, not ASSERT, so a row that fails does not
// keep the later ones from running.
void run_sort_cases(const std::vector<SortCase>& cases) {
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no file of one row can be seen by the next.
    TempDir dir;
    test::write_file(dir / "in", c.in);
    Result r = run("sidesort", c.args, dir);
    EXPECT_TRUE(c.out == r.out) << r.out;
    EXPECT_EQ(c.status, r.status);
    std::string err;
    for (const std::string& line : c.err) err += line + "\n";
    // Only the messages go through with_line_ends; standard output is compared as it came, since
    // the rows mix LF and CR LF on purpose.
    EXPECT_EQ(with_line_ends(err), r.err);
  }
}

// Both ends are included, and a negative step counts down: 40, 1, -1 gives 40 lines and stops when
// i reaches 0. The step must land exactly on last, or the loop runs past it.
std::string lines_from(int first, int last, int step) {
  std::string text;
  for (int i = first; i != last + step; i += step) {
    // Adding 1000 keeps the number at four digits, so the order of bytes is the order of numbers.
    // It stands at bytes 5 to 8, the key "5 4" of the row in runs. A line is 34 bytes, so 40 of
    // them make 1360, well over that row's budget of 300.
    text += "line " + std::to_string(1000 + i) + " of the data, padded out\n";
  }
  return text;
}

// The key operands are a start counted from 0 and a length: "2 1" sorts "x c" by its "c". An open
// last line of data gets a line end once sorted, while an open last trailer line stays open. Each
// fault expects empty standard output, so not even the header may be written before it is found.
TEST(SidesortOptions, HeaderAndTrailerStayInPlace) {
  const std::string end_byte = "\x1A";
  run_sort_cases({
      {"counts of 0: as without them",
       {"--header=0", "--trailer", "0", "0", "1", "in"},
       "b\na",
       "a\nb\n",
       0,
       {}},
      // The frame's lines are too short for the key: they are not cut.
      {"LF, two header lines",
       {"--header=2", "--trailer=1", "2", "1", "in"},
       "H1\nH2\nx c\nx b\nx a\nT\n",
       "H1\nH2\nx a\nx b\nx c\nT\n",
       0,
       {}},
      {"CR LF, the last trailer line without its line end",
       {"--header", "1", "--trailer=2", "0", "1", "in"},
       "H\r\nc\r\nb\r\na\r\nT1\r\nT2",
       "H\r\na\r\nb\r\nc\r\nT1\r\nT2",
       0,
       {}},
      {"a 0x1A after the trailer goes nowhere, as without one",
       {"--header=1", "--trailer=1", "0", "1", "in"},
       "H\nb\na\nT\n" + end_byte,
       "H\na\nb\nT\n",
       0,
       {}},
      {"a 0x1A ends the trailer's line",
       {"--header=1", "--trailer=1", "0", "1", "in"},
       "H\nb\na\nT" + end_byte,
       "H\na\nb\nT",
       0,
       {}},
      {"a header alone: the last data line gets the first's line end",
       {"--header=1", "0", "1", "in"},
       "H\nb\r\na",
       "H\na\r\nb\r\n",
       0,
       {}},
      {"no data between them",
       {"--header=1", "--trailer=1", "0", "1", "in"},
       "H\nT",
       "H\nT",
       0,
       {}},
      {"in runs",
       {"-S", "300", "--header=1", "--trailer=1", "5", "4", "in"},
       "HEADER\n" + lines_from(40, 1, -1) + "TRAILER\n",
       "HEADER\n" + lines_from(1, 40, 1) + "TRAILER\n",
       0,
       {}},
      {"fewer lines than header and trailer",
       {"--header=2", "--trailer=1", "0", "1", "in"},
       "H\nT\n",
       "",
       2,
       {"sidesort: in: 2 lines, fewer than the 2 header and 1 trailer lines"}},
      {"a trailer longer than the file",
       {"--trailer=4", "0", "1", "in"},
       "a\nb\nc" + end_byte,
       "",
       2,
       {"sidesort: in: 3 lines, fewer than the 0 header and 4 trailer lines"}},
      {"a 0x1A with bytes after it in the header",
       {"--header=2", "0", "1", "in"},
       "H" + end_byte + "x\nb\n",
       "",
       2,
       {"sidesort: in:1: byte 0x1A before the end of the file: the bytes "
        "after it would be lost"}},
      {"a 0x1A with bytes after it in the trailer",
       {"--header=1", "--trailer=1", "0", "1", "in"},
       "H\nb\na\nT" + end_byte + "x\n",
       "",
       2,
       {"sidesort: in:4: byte 0x1A before the end of the file: the bytes "
        "after it would be lost"}},
      {"not a count",
       {"--header=1,1", "0", "1", "in"},
       "a\n",
       "",
       2,
       {"sidesort: --header \"1,1\": not a number of lines"}},
  });
}

// No row expects anything on standard output. Line numbers in the messages count from the top of
// the file, header included: with one header line, the second data line is in:3. Only the key is
// compared, so "b 2" before "b 1" passes with the key "0 1".
TEST(SidesortOptions, CheckTellsTheOrder) {
  // Kept apart from the text after it: written in one literal, "\x1A" followed by "c" would be
  // read as a single, longer hex escape.
  const std::string end_byte = "\x1A";
  run_sort_cases({
      {"in order, equal keys next to each other",
       {"-c", "0", "1", "in"},
       "a 1\nb 2\nb 1\nc\n",
       "",
       0,
       {}},
      {"out of order",
       {"--check", "0", "1", "in"},
       "a\nc\nb\n",
       "",
       1,
       {"sidesort: in:3: is not in sorted order: \"b\" after \"c\"",
        sort_hint("sidesort", "0 1", "in")}},
      {"header and trailer passed over",
       {"-c", "--header=1", "--trailer=1", "0", "1", "in"},
       "ZZ\na\nb\nAA",
       "",
       0,
       {}},
      {"out of order between header and trailer",
       {"-c", "--header=1", "--trailer=1", "0", "1", "in"},
       "ZZ\r\nb\r\na\r\nAA\r\n",
       "",
       1,
       {"sidesort: in:3: is not in sorted order: \"a\" after \"b\"",
        sort_hint("sidesort", "--header=1 --trailer=1 0 1", "in")}},
      {"a line too short for its key",
       {"-c", "2", "1", "in"},
       "abc\na\n",
       "",
       2,
       {"sidesort: in:2: key field 1 (start 2, length 1) begins beyond the "
        "end of the line (1 byte)"}},
      {"a 0x1A with bytes after it",
       {"-c", "0", "1", "in"},
       "a\nb" + end_byte + "c\n",
       "",
       2,
       {"sidesort: in:2: byte 0x1A before the end of the file: the bytes "
        "after it would be lost"}},
      {"a 0x1A that ends the input",
       {"-c", "0", "1", "in"},
       "a\nb\n" + end_byte,
       "",
       0,
       {}},
      {"fewer lines than header and trailer",
       {"-c", "--trailer=3", "0", "1", "in"},
       "a\nb\n",
       "",
       2,
       {"sidesort: in: 2 lines, fewer than the 0 header and 3 trailer lines"}},
      {"an output file with it",
       {"-c", "0", "1", "in", "out"},
       "a\n",
       "",
       2,
       {"sidesort: -c (--check) writes nothing: \"out\" cannot be its "
        "output_file"}},
      {"a value with it",
       {"--check=1", "0", "1", "in"},
       "a\n",
       "",
       2,
       {"sidesort: option --check takes no value"}},
  });
}

// The data end where the sort and the merges end them: before the last
// trailer lines before the 0x1A that ends the input. Lines after the data
// are never checked, and a fault that stops the sort (a 0x1A with bytes
// after it, a line too short for its key) is told as the sort tells it,
// even after a line out of order: a check says 1 only where the sort
// would put the lines in order. From a file and, on Linux,
// a pipe; in one window and in windows of 4 KiB.
TEST(SidesortOptions, CheckEndsTheDataWhereTheSortDoes) {
  const std::string end_byte = "\x1A";
  // Sorted lines past the file's tail that the trailer is looked for in.
  std::string far;
  for (int i = 0; i < 20000; ++i) far += "X " + std::to_string(i) + "\n";
  const std::string lost =
      ": byte 0x1A before the end of the file: the bytes after it would be "
      "lost";
  const struct {
    const char* name;
    std::string keys;
    std::string in;
    int status;
    /// What follows the input's name and a colon.
    std::string told;
    int sort_status;
  } cases[] = {
      {"a line end and an empty line after the 0x1A", "--trailer=2 0 2",
       "a\nb\nT2\nT1\n" + end_byte + "\n\n", 2, "5" + lost, 2},
      {"the 0x1A ends the last trailer line", "--trailer=2 0 1",
       "a\nb\n0\nT" + end_byte + "X", 2, "4" + lost, 2},
      {"lines after the 0x1A, past the end the file's tail is read",
       "--header=1 --trailer=2 0 2", "ZZ\na\nb\nT2\nT1\n" + end_byte + far, 2,
       "6" + lost, 2},
      {"data out of order before them", "--trailer=2 0 1",
       "b\na\nT2\nT1\n" + end_byte + far, 2, "5" + lost, 2},
      {"data out of order, then a line too short for the key", "1 1",
       "bb\nba\n\nzz\n", 2,
       "3: key field 1 (start 1, length 1) begins beyond the end of the line "
       "(0 bytes)",
       2},
      {"data out of order, then sorted lines past a window", "0 1",
       "b\na\n" + far, 1, "2: is not in sorted order: \"a\" after \"b\"", 0},
      {"the 0x1A last in the file", "--trailer=2 0 2",
       "a\nb\nT2\nT1" + end_byte, 0, "", 0},
  };
  for (const auto& c : cases) {
    for (const char* budget : {"1G", "4K"}) {
      for (bool pipe : {false, true}) {
        if (pipe && g_windows) continue;
        SCOPED_TRACE(std::string(c.name) + ", -S " + budget +
                     (pipe ? ", pipe" : ""));
        TempDir dir;
        test::write_file(dir / "in", c.in);
        std::vector<std::string> args = {"-c", "-S", budget};
        std::istringstream keys(c.keys);
        for (std::string word; keys >> word;) args.push_back(word);
        const std::string path = pipe ? "/dev/stdin" : "in";
        args.push_back(path);
        Result r;
        if (pipe) {
          // cat may find the pipe closed once the check has told.
          std::string line = "cat in 2>/dev/null |";
          for (const std::string& word : command("sidesort", args)) {
            line += " '" + word + "'";
          }
          r = test::run({"/bin/sh", "-c", line}, dir);
        } else {
          r = run("sidesort", args, dir);
        }
        std::string err;
        if (!c.told.empty()) err = "sidesort: " + path + ":" + c.told + "\n";
        if (c.status == 1) {
          err += pipe ? "sidesort: to sort this input into a file in this "
                        "order: sidesort " +
                            c.keys + " /dev/stdin sorted.txt\n"
                      : sort_hint("sidesort", c.keys, path) + "\n";
        }
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(with_line_ends(err), r.err);
        if (!pipe) {
          args.erase(args.begin());
          EXPECT_EQ(c.sort_status, run("sidesort", args, dir).status);
        }
      }
    }
  }
}

// A fault leaves no output file, where one would have been replaced.
TEST(SidesortOptions, FaultLeavesTheOutputAlone) {
  TempDir dir;
  // Two lines, while the first run asks for 2 + 1 and the second for 3, so both fail on the count.
  test::write_file(dir / "in", "H\nT\n");
  // Known content, so that a file emptied or rewritten by the failed run shows.
  test::write_file(dir / "out", "before\n");
  Result r = run("sidesort",
                 {"--header=2", "--trailer=1", "0", "1", "in", "out"}, dir);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("before\n", test::read_file(dir / "out"));
  // The same kind of fault with an output name that does not exist yet: it must not be created.
  Result none = run("sidesort", {"--header=3", "0", "1", "in", "new"}, dir);
  EXPECT_EQ(2, none.status);
  // The whole listing is compared, so a temporary file left beside the output would fail here as
  // well as "new".
  EXPECT_EQ(test::folder_entries(dir.path),
            (std::vector<std::string>{"in", "out"}));
}

}  // namespace
