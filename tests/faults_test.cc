// Faults in the inputs, and the messages that name them: inputs that cannot
// be opened, lines too short for the key, duplicate keys and lines out of
// order, with the sort command that puts a file in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;
using test::write_file;

// Both inputs are opened before anything is read: each that cannot be is
// named with the reason, and nothing is printed.
TEST(BothPrograms, InputsThatCannotBeOpened) {
  // The paths are relative to the folder run_cases makes for the case, where just l.txt and r.txt
  // exist; "." is that folder itself. A row with two faults expects both messages, the left
  // input's first, because standard error is compared whole and in order.
  const struct {
    const char* name;
    const char* left;
    const char* right;
    std::vector<std::string> err;  // each after "program: "
  } cases[] = {
      {"missing left",
       "nope.txt",
       "r.txt",
       {"nope.txt: No such file or directory"}},
      {"missing right",
       "l.txt",
       "nope.txt",
       {"nope.txt: No such file or directory"}},
      {"both missing: both named",
       "a.txt",
       "b.txt",
       {"a.txt: No such file or directory",
        "b.txt: No such file or directory"}},
      {"a directory on the left", ".", "r.txt", {".: Is a directory"}},
      {"a directory on the right", "l.txt", ".", {".: Is a directory"}},
      {"missing left and a directory on the right at once",
       "nope.txt",
       ".",
       {"nope.txt: No such file or directory", ".: Is a directory"}},
  };
  // Six rows for each of two programs give twelve runs, all expecting status 2 and empty standard
  // output.
  std::vector<Case> runs;
  for (const char* program : {"sidecmp", "sidepick"}) {
    for (const auto& c : cases) {
      // Were these inputs read, they would print lines.
      Case one = {c.name, program, {}, {{"l.txt", "001\n"}, {"r.txt", "002\n"}},
                  "",     2,       {}};
      // sidepick takes a start for the right input too, here 0 because both keys begin at byte 0,
      // while sidecmp uses one field for both files. Mode "1" prints right lines whose key is not
      // on the left, so right key 002 against left key 001 would appear if the files were read;
      // that is what gives the empty output its meaning.
      one.args =
          std::string(program) == "sidepick"
              ? std::vector<std::string>{"0", "3", c.left, "0", c.right, "1"}
              : std::vector<std::string>{"0", "3", c.left, c.right};
      // The program's name is put in front here so that one table serves both programs. The line
      // end is left out because run_cases adds it.
      for (const std::string& e : c.err) {
        one.err.push_back(std::string(program) + ": " + e);
      }
      runs.push_back(one);
    }
  }
  run_cases(runs);
}

// Thirty lines the same in both inputs, more than the buffer's fast path
// needs to take them, so a fault right after them meets it.
std::string pairs_run() {
  std::string text;
  for (int key = 100; key < 130; ++key) text += std::to_string(key) + " p\n";
  return text;
}

// What sidecmp prints for pairs_run on both sides: equal lines joined by " = ". The keys must be
// the same range as there.
std::string pairs_run_out() {
  std::string text;
  for (int key = 100; key < 130; ++key) {
    text += std::to_string(key) + " p = " + std::to_string(key) + " p\n";
  }
  return text;
}

// A line of 100 bytes, key 002, without its line end.
std::string long_line() { return "002 " + std::string(96, 'x'); }

TEST(Sidecmp, Trouble) {
  run_cases({
      {"short left line while pairing",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n00\n"}, kRight},
       "001 AA x = 001 AA x\n",
       2,
       {"sidecmp: l.txt:2: key field 2 (start 4, length 2) begins beyond the "
        "end of the line (2 bytes)"}},
      {"short right line while pairing",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n002 BB\n"}, {"r.txt", "001 AA x\n002\n"}},
       "001 AA x = 001 AA x\n",
       2,
       {"sidecmp: r.txt:2: key field 2 (start 4, length 2) begins beyond the "
        "end of the line (3 bytes)"}},
      {"the right line is named when its field comes first",
       "sidecmp",
       {"1", "2", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n002\n"}, {"r.txt", "001 AA x\n\n"}},
       "001 AA x = 001 AA x\n",
       2,
       {"sidecmp: r.txt:2: key field 1 (start 1, length 2) begins beyond the "
        "end of the line (0 bytes)"}},
      {"a negative start is beyond every line",
       "sidecmp",
       {"-1", "3", "l.txt", "r.txt"},
       {kLeft, kRight},
       "",
       2,
       {"sidecmp: l.txt:1: key field 1 (start -1, length 3) begins beyond "
        "the end of the line (8 bytes)"}},
      {"unsorted: result unchanged, warning, status 2",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "003 a\n001 b\n"}, {"r.txt", "002 c\n"}},
       " > 002 c\n003 a < \n001 b < \n",
       2,
       {"sidecmp: l.txt:2: is not in sorted order: \"001\" after \"003\"",
        sort_hint("sidecmp", "0 3", "l.txt")}},
      {"both inputs out of order in one pair: both named",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n003 b\n002 c\n"}, {"r.txt", "001 a\n003 b\n002 c\n"}},
       "001 a = 001 a\n003 b = 003 b\n002 c = 002 c\n",
       2,
       {"sidecmp: l.txt:3: is not in sorted order: \"002\" after \"003\"",
        sort_hint("sidecmp", "0 3", "l.txt"),
        "sidecmp: r.txt:3: is not in sorted order: \"002\" after "
        "\"003\"",
        sort_hint("sidecmp", "0 3", "r.txt")}},
      {"the same duplicate in both inputs, after a run of pairs: both named",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", pairs_run() + "200 b\n200 b\n300 c\n"},
        {"r.txt", pairs_run() + "200 b\n200 b\n300 c\n"}},
       pairs_run_out() + "200 b = 200 b\n200 b = 200 b\n300 c = 300 c\n",
       2,
       {"sidecmp: l.txt:32: duplicate key \"200\"", unique_keys("sidecmp"),
        "sidecmp: r.txt:32: duplicate key \"200\"", unique_keys("sidecmp")}},
      {"the same duplicate in both inputs at their start, with bytes enough "
       "after it for the run of pairs to take it: both named",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n001 a\n" + long_line() + "\n"},
        {"r.txt", "001 a\n001 a\n" + long_line() + "\n"}},
       "001 a = 001 a\n001 a = 001 a\n" + long_line() + " = " + long_line() +
           "\n",
       2,
       {"sidecmp: l.txt:2: duplicate key \"001\"", unique_keys("sidecmp"),
        "sidecmp: r.txt:2: duplicate key \"001\"", unique_keys("sidecmp")}},
      {"the same short line in both inputs, after a run of pairs: the left "
       "one named",
       "sidecmp",
       {"0", "3", "4", "1", "l.txt", "r.txt"},
       {{"l.txt", pairs_run() + "200 b\n00\n300 c\n"},
        {"r.txt", pairs_run() + "200 b\n00\n300 c\n"}},
       pairs_run_out() + "200 b = 200 b\n",
       2,
       {"sidecmp: l.txt:32: key field 2 (start 4, length 1) begins beyond the "
        "end of the line (2 bytes)"}},
      {"a right duplicate while pairing",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n002 b\n"}, {"r.txt", "001 a\n001 c\n002 b\n"}},
       "001 a = 001 a\n > 001 c\n002 b = 002 b\n",
       2,
       {"sidecmp: r.txt:2: duplicate key \"001\"", unique_keys("sidecmp")}},
      {"duplicates pair by position, with a warning",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n001 AA y\n"}, {"r.txt", "001 AA y\n"}},
       "001 AA x | 001 AA y\n001 AA y < \n",
       2,
       {"sidecmp: l.txt:2: duplicate key \"001\" \"AA\"",
        unique_keys("sidecmp")}},
      {"unsorted right found in the drain",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", ""}, {"r.txt", "002 a\n1\n001 b\n"}},
       " > 002 a\n > 1\n > 001 b\n",
       2,
       {"sidecmp: r.txt:3: is not in sorted order: \"001\" after \"1\"",
        sort_hint("sidecmp", "0 3", "r.txt")}},
      {"a drained line too short for the check is passed over",
       "sidecmp",
       {"4", "2", "l.txt", "r.txt"},
       {{"l.txt", ""}, {"r.txt", "001 BB\nx\n\n002 AA\n"}},
       " > 001 BB\n > x\n > \n > 002 AA\n",
       2,
       {"sidecmp: r.txt:4: is not in sorted order: \"AA\" after \"BB\"",
        sort_hint("sidecmp", "4 2", "r.txt")}},
  });
}

// The first fault in each file is named, and only that one.
TEST(Sidecmp, OrderFaultsNamedOncePerFile) {
  // All left keys are below the right ones, so the left file is printed to its end before the
  // right file is drained. This meets the order check both against a waiting right line and in the
  // drain.
  TempDir dir;
  write_file(dir / "l.txt", "002\n001\n000\n");
  write_file(dir / "r.txt", "005\n004\n003\n");
  Result r = run("sidecmp", {"0", "3", "l.txt", "r.txt"}, dir);
  EXPECT_EQ(with_line_ends("002 < \n001 < \n000 < \n > 005\n > 004\n > 003\n"),
            r.out);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(
      with_line_ends(
          "sidecmp: l.txt:2: is not in sorted order: \"001\" after \"002\"\n" +
          sort_hint("sidecmp", "0 3", "l.txt") +
          "\nsidecmp: r.txt:2: is not in sorted order: \"004\" after "
          "\"005\"\n" +
          sort_hint("sidecmp", "0 3", "r.txt") + "\n"),
      r.err);
}

// The right side of pairs_run for sidepick, the key at byte 2.
std::string picks_run() {
  // The two bytes "a " move the key to byte 2, the right start that pick() passes. In mode "2"
  // sidepick prints matched right lines unchanged, so this text is also the expected output for
  // the run.
  std::string text;
  for (int key = 100; key < 130; ++key)
    text += "a " + std::to_string(key) + "\n";
  return text;
}

// Mode "2" prints right lines whose key is on the left, mode "1" the others. Both inputs are
// passed once, forwards, so disorder can change what matches: with left 003, 001 and right 001,
// 003, 004, the right 001 is passed while left 003 waits, and just "b 003" is printed. The later
// left 001 brings a warning, not a match.
TEST(Sidepick, Trouble) {
  // When the left input ends on a matched key, that key is remembered, as right keys may repeat:
  // after left 003, right 003, 004, 003 prints both 003 lines and warns about the last. A drained
  // right line must then have its key fields, so a short one is an error. With no remembered key,
  // as when left 000 lies below all right keys, mode "1" prints a short line as it is and the
  // status stays 0.
  run_cases({
      {"both inputs back to a key of the run of pairs before: both named",
       "sidepick",
       pick("2"),
       {{"l.txt", pairs_run() + "120 y\n300 z\n"},
        {"r.txt", picks_run() + "b 120\nc 300\n"}},
       picks_run() + "b 120\nc 300\n",
       2,
       {"sidepick: l.txt:31: is not in sorted order: \"120\" after "
        "\"129\"",
        sort_hint("sidepick", "0 3", "l.txt"),
        "sidepick: r.txt:31: is not in sorted order: \"120\" after "
        "\"129\"",
        sort_hint("sidepick", "2 3", "r.txt")}},
      {"a short right line after a run of pairs",
       "sidepick",
       pick("2"),
       {{"l.txt", pairs_run() + "200 y\n"}, {"r.txt", picks_run() + "b\n"}},
       picks_run(),
       2,
       {"sidepick: r.txt:31: key field 1 (start 2, length 3) begins beyond "
        "the end of the line (1 byte)"}},
      {"short right line while pairing",
       "sidepick",
       pick("2"),
       {kPickLeft, {"r.txt", "a 001\nb\n"}},
       "a 001\n",
       2,
       {"sidepick: r.txt:2: key field 1 (start 2, length 3) begins beyond "
        "the end of the line (1 byte)"}},
      {"short left line while pairing",
       "sidepick",
       {"4", "3", "l.txt", "2", "r.txt", "2"},
       {{"l.txt", "xxx 001\nyy\n"}, {"r.txt", "a 001\nb 002\n"}},
       "a 001\n",
       2,
       {"sidepick: l.txt:2: key field 1 (start 4, length 3) begins beyond "
        "the end of the line (2 bytes)"}},
      {"short right line in the drain with a remembered key",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 y\n"}, {"r.txt", "c 003\nd 003\ne\n"}},
       "c 003\nd 003\n",
       2,
       {"sidepick: r.txt:3: key field 1 (start 2, length 3) begins beyond "
        "the end of the line (1 byte)"}},
      {"short right line in the drain, second field",
       "sidepick",
       {"0", "3", "4", "2", "l.txt", "2", "6", "r.txt", "2"},
       {{"l.txt", "003 DD\n"}, {"r.txt", "a 003 DD\nb 003 DD\nc 003\n"}},
       "a 003 DD\nb 003 DD\n",
       2,
       {"sidepick: r.txt:3: key field 2 (start 6, length 2) begins beyond "
        "the end of the line (5 bytes)"}},
      {"short right line in the drain without one",
       "sidepick",
       pick("1"),
       {{"l.txt", "000 y\n"}, {"r.txt", "a 001\ne\nf 009\n"}},
       "a 001\ne\nf 009\n",
       0,
       {}},
      {"unsorted right: result unchanged, warning",
       "sidepick",
       pick("1"),
       {kPickLeft, {"r.txt", "b 002\na 001\ne 004\n"}},
       "b 002\na 001\ne 004\n",
       2,
       {"sidepick: r.txt:2: is not in sorted order: \"001\" after \"002\"",
        sort_hint("sidepick", "2 3", "r.txt")}},
      {"both inputs out of order in one pair: both named",
       "sidepick",
       pick("2"),
       {{"l.txt", "001 x\n003 y\n002 z\n"}, {"r.txt", "a 001\nb 003\nc 002\n"}},
       "a 001\nb 003\nc 002\n",
       2,
       {"sidepick: l.txt:3: is not in sorted order: \"002\" after \"003\"",
        sort_hint("sidepick", "0 3", "l.txt"),
        "sidepick: r.txt:3: is not in sorted order: \"002\" after "
        "\"003\"",
        sort_hint("sidepick", "2 3", "r.txt")}},
      {"unsorted left",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 x\n001 y\n"}, {"r.txt", "a 001\nb 003\nc 004\n"}},
       "b 003\n",
       2,
       {"sidepick: l.txt:2: is not in sorted order: \"001\" after \"003\"",
        sort_hint("sidepick", "0 3", "l.txt")}},
      {"unsorted right in the drain with a remembered key",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 y\n"}, {"r.txt", "c 003\nd 004\ne 003\n"}},
       "c 003\ne 003\n",
       2,
       {"sidepick: r.txt:3: is not in sorted order: \"003\" after \"004\"",
        sort_hint("sidepick", "2 3", "r.txt")}},
      {"unsorted right in the drain without one",
       "sidepick",
       pick("1"),
       {{"l.txt", "000 y\n"}, {"r.txt", "a 002\nb\nc 001\n"}},
       "a 002\nb\nc 001\n",
       2,
       {"sidepick: r.txt:3: is not in sorted order: \"001\" after \"002\"",
        sort_hint("sidepick", "2 3", "r.txt")}},
  });
}

// The sort command the READMEs and the man pages give for key 0 6 7 3 sorts
// in the programs' order: its output passes the order check, while a plain
// sort of the same lines (byte 6 varies) does not.
TEST(SortCommand, SortsInTheProgramsOrder) {
  if (g_windows) GTEST_SKIP() << "sort runs on Linux";
  // The list has no terminating zero, so sizeof is the number of letters, ten. Neither '\n' nor
  // '\001' may be added: the first would split a line, the second is the separator given to sort.
  // The bytes above 0x7F show whether bytes are compared as unsigned.
  const char alphabet[] = {'\0', ' ', '\t',   '0',    'A',
                           'a',  '~', '\x7f', '\x81', '\xff'};
  std::string lines;
  // A fixed seed makes the same lines on each run.
  uint32_t seed = 1;
  for (int i = 0; i < 2000; ++i) {
    // Twelve bytes reach past both key fields, bytes 0 to 5 and 7 to 9, so no line is too short.
    // Bytes 6, 10 and 11 lie outside the key.
    for (int j = 0; j < 12; ++j) {
      // The product wraps modulo 2^32, which is well defined for uint32_t.
      seed = seed * 1103515245u + 12345u;
      // The upper half is used because the low bits of such a generator repeat after few steps.
      // The first seed is 1103527590, its upper half 16838, and 16838 % 10 = 8 picks '\x81'.
      lines += alphabet[(seed >> 16) % sizeof alphabet];
    }
    lines += '\n';
  }
  TempDir dir;
  write_file(dir / "lines.txt", lines);
  // The separator does not occur in the lines, so each line is one field and sort's positions
  // count bytes from 1: 1.1,1.6 is start 0, length 6, and 1.8,1.10 is start 7, length 3. LC_ALL=C
  // makes sort compare bytes and is set for each sort separately.
  std::string command =
      "cd '" + dir.path +
      "' && LC_ALL=C sort -t \"$(printf '\\001')\" -k1.1,1.6 -k1.8,1.10 "
      "lines.txt >by_key.txt && LC_ALL=C sort lines.txt >plain.txt";
  // Without both sorted files the checks below would mean nothing, so a failing command ends the
  // test here.
  ASSERT_EQ(0, std::system(command.c_str()));
  for (const char* file : {"by_key.txt", "plain.txt"}) {
    SCOPED_TRACE(file);
    // The file is given as both inputs, with the same fields on each side. sidepick allows
    // repeated keys, where sidecmp would report them, so status 2 here points to the order.
    Result r =
        run("sidepick", {"0", "6", "7", "3", file, "0", "7", file, "3"}, dir);
    // The plain sort goes wrong where two lines share bytes 0 to 5 and byte 6 decides before bytes
    // 7 to 9. About 2,000,000 pairs of lines meet 1,000,000 possible beginnings, so few such pairs
    // are to be expected; another seed, line count or alphabet may leave none and turn the
    // expected 2 into 0.
    EXPECT_EQ(file == std::string("by_key.txt") ? 0 : 2, r.status) << r.err;
  }
}

}  // namespace
