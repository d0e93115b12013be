// Runs the built programs on small files and checks standard output byte
// for byte, the exit status and standard error (the runner's options: see
// end_to_end.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "support.h"

namespace {

using namespace end_to_end;
using namespace std::string_literals;
using test::finish;
using test::Launch;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

// Messages that name a file show its name as given (the help on a terminal:
// help_test.cc).
TEST(Terminal, Messages) {
  // The folder stays empty, so neither operand can be opened and two messages are due, the left
  // input's first.
  TempDir dir;
  Result r = run_on_terminal("sidecmp", {"0", "3", "\u0436.txt", "r.txt"},
                             "C.UTF-8", dir);
  // On the terminal the messages are compared with r.out, not r.err. For a Windows run the
  // terminal's control sequences are taken out before the comparison.
  EXPECT_EQ(with_line_ends("sidecmp: \u0436.txt: No such file or directory\n"
                           "sidecmp: r.txt: No such file or directory\n"),
            g_windows ? without_terminal_controls(r.out) : r.out);
  EXPECT_EQ(2, r.status);
}

// "--version" counts only as the only operand; anywhere else it is what it
// was before: a file name, or one operand too few.
TEST(Version, OnlyAsTheOnlyOperand) {
  // An entry gives, in this order, its name, the program, the operands, the files to write first,
  // the expected standard output, the exit status and the lines expected on standard error. The
  // status tells the paths apart: 0 when the version is printed, 1 when the help text is. In the
  // last entry the four operands are enough to run, so --version is opened as the left input.
  run_cases({
      {"sidecmp",
       "sidecmp",
       {"--version"},
       {},
       "sidecmp " SIDECMP_VERSION "\n",
       0,
       {}},
      {"sidepick",
       "sidepick",
       {"--version"},
       {},
       "sidepick " SIDECMP_VERSION "\n",
       0,
       {}},
      {"with another operand: the help text",
       "sidecmp",
       {"--version", "x"},
       {},
       help_text("sidecmp"),
       1,
       {}},
      {"another spelling: the help text",
       "sidepick",
       {"-version"},
       {},
       help_text("sidepick"),
       1,
       {}},
      {"a file named --version",
       "sidecmp",
       {"0", "3", "--version", "r.txt"},
       {{"--version", "001 a\n"}, {"r.txt", "001 a\n"}},
       "001 a = 001 a\n",
       0,
       {}},
  });
}

// The sort command the READMEs and the man pages give for key 0 6 7 3 sorts
// in the programs' order: its output passes the order check, while a plain
// sort of the same lines (byte 6 varies) does not.
TEST(SortCommand, SortsInTheProgramsOrder) {
  if (g_windows) GTEST_SKIP() << "sort runs on Linux";
  // Line feed, carriage return and 0x1A are left out, as the programs take them for line ends or
  // the end of the input. Byte 0x01 is left out because the sort command uses it as its field
  // separator. The bytes from 0x80 up check that both sides compare bytes as unsigned: 0xff has to
  // sort after the tilde.
  const char alphabet[] = {'\0', ' ', '\t',   '0',    'A',
                           'a',  '~', '\x7f', '\x81', '\xff'};
  std::string lines;
  // A fixed seed gives the same lines on every run, which the check on plain.txt relies on. The
  // arithmetic wraps modulo 2^32. The index is taken from the upper bits, since the low bits of
  // such a generator repeat quickly: seed 1 becomes 1103527590, shifted right by 16 that is 16838,
  // and modulo 10 it picks entry 8, the byte 0x81.
  uint32_t seed = 1;
  for (int i = 0; i < 2000; ++i) {
    // Twelve bytes hold the whole key, bytes 0 to 5 and 7 to 9, and leave bytes 6, 10 and 11
    // outside it.
    for (int j = 0; j < 12; ++j) {
      seed = seed * 1103515245u + 12345u;
      lines += alphabet[(seed >> 16) % sizeof alphabet];
    }
    lines += '\n';
  }
  TempDir dir;
  write_file(dir / "lines.txt", lines);
  // The key options of sort count from one and name the last byte: start 0, length 6 becomes 1.1
  // to 1.6, and start 7, length 3 becomes 1.8 to 1.10. Since the separator 0x01 occurs in no line,
  // a line is one single field and these positions count from its first byte, blanks included.
  std::string command =
      "cd '" + dir.path +
      "' && LC_ALL=C sort -t \"$(printf '\\001')\" -k1.1,1.6 -k1.8,1.10 "
      "lines.txt >by_key.txt && LC_ALL=C sort lines.txt >plain.txt";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (const char* file : {"by_key.txt", "plain.txt"}) {
    SCOPED_TRACE(file);
    // The file is given as both inputs, with the left starts 0 and 7 and the same starts on the
    // right. Mode 3 makes sidepick print nothing, so the status alone gives the verdict. It has to
    // be sidepick: lines with equal keys are a fault to sidecmp but not here.
    Result r =
        run("sidepick", {"0", "6", "7", "3", file, "0", "7", file, "3"}, dir);
    // In plain.txt byte 6 is compared before bytes 7 to 9, so two lines that agree on bytes 0 to 5
    // can stand in the wrong order for the key.
    EXPECT_EQ(file == std::string("by_key.txt") ? 0 : 2, r.status) << r.err;
  }
}

// Fields (0, 3) and (4, 2).
const std::pair<std::string, std::string> kLeft = {
    "l.txt", "001 AA x\n002 BB y\n004 DD z\n"};
// Together the two inputs give each outcome once: 001 is the same line in both, 002 has the same
// key but ends in y and q, 003 is only on the right and 004 only on the left.
const std::pair<std::string, std::string> kRight = {
    "r.txt", "001 AA x\n002 BB q\n003 CC w\n"};
// A line found only on the right has a blank before its mark, and one found only on the left has a
// blank after it. These blanks are part of the output and are compared too.
const std::string kAll =
    "001 AA x = 001 AA x\n002 BB y | 002 BB q\n > 003 CC w\n004 DD z < \n";

// Too few operands: the help text and status 1, at every count short of
// the first that runs.
TEST(BothPrograms, HelpText) {
  // The last operand listed is the one that makes the program run, so the loop below stops one
  // short of the full list: 0 to 3 operands for sidecmp, 0 to 5 for sidepick.
  const struct {
    const char* program;
    std::vector<std::string> fewest_that_run;
  } cases[] = {
      {"sidecmp", {"0", "3", "l.txt", "r.txt"}},
      {"sidepick", {"0", "3", "l.txt", "2", "r.txt", "1"}},
  };
  for (const auto& c : cases) {
    for (size_t count = 0; count < c.fewest_that_run.size(); ++count) {
      SCOPED_TRACE(std::string(c.program) + ", " + std::to_string(count) +
                   " operands");
      // Takes the first |count| operands of a command line that would be valid in full. The files
      // they name are not created: a program that went on to open them would end with status 2,
      // not 1.
      std::vector<std::string> args(
          c.fewest_that_run.begin(),
          c.fewest_that_run.begin() + static_cast<std::ptrdiff_t>(count));
      TempDir dir;
      Result r = run(c.program, args, dir);
      EXPECT_EQ(with_line_ends(help_text(c.program)), r.out);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("", r.err);
    }
  }
}

// Both inputs are opened before anything is read: each that cannot be is
// named with the reason, and nothing is printed.
TEST(BothPrograms, InputsThatCannotBeOpened) {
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
  // Six cases for two programs make twelve runs, which are collected first and handed over
  // together.
  std::vector<Case> runs;
  for (const char* program : {"sidecmp", "sidepick"}) {
    for (const auto& c : cases) {
      // Were these inputs read, they would print lines.
      Case one = {c.name, program, {}, {{"l.txt", "001\n"}, {"r.txt", "002\n"}},
                  "",     2,       {}};
      // The same pair of inputs needs another layout for each program. Mode 1 is chosen for
      // sidepick because it prints right lines without a match: key 002 has none in l.txt, so
      // reading the inputs would show in the output.
      one.args =
          std::string(program) == "sidepick"
              ? std::vector<std::string>{"0", "3", c.left, "0", c.right, "1"}
              : std::vector<std::string>{"0", "3", c.left, c.right};
      // The table holds the messages without the program's name so that it serves both programs.
      // Their order counts: the left input's message comes before the right one's.
      for (const std::string& e : c.err) {
        one.err.push_back(std::string(program) + ": " + e);
      }
      runs.push_back(one);
    }
  }
  run_cases(runs);
}

TEST(Sidecmp, ModesAndLayouts) {
  // Puts the two key fields and both paths before |args|, so that a case has to give only the
  // mode, or nothing for a run without one.
  auto lr = [](std::vector<std::string> args) {
    std::vector<std::string> all = {"0", "3", "4", "2", "l.txt", "r.txt"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  // Operands are pairs of start and length, then two paths, so an odd count means that a mode
  // stands last. That is what the forgotten length runs into: of 0 3 4 l.txt r.txt, the file 4
  // becomes the left input, l.txt the right one, and r.txt is read as a mode, which counts as 0.
  // Key 001 is in both files, so nothing is printed until 005 is added to file 4. Mode 2 prints an
  // equal pair as one line, while mode 3 prints both sides.
  run_cases({
      {"no mode", "sidecmp", lr({}), {kLeft, kRight}, kAll, 0, {}},
      {"mode -1", "sidecmp", lr({"-1"}), {kLeft, kRight}, kAll, 0, {}},
      {"mode 0", "sidecmp", lr({"0"}), {kLeft, kRight}, "004 DD z\n", 0, {}},
      {"mode 1", "sidecmp", lr({"1"}), {kLeft, kRight}, "003 CC w\n", 0, {}},
      {"mode 2", "sidecmp", lr({"2"}), {kLeft, kRight}, "001 AA x\n", 0, {}},
      {"mode 3",
       "sidecmp",
       lr({"3"}),
       {kLeft, kRight},
       "002 BB y | 002 BB q\n",
       0,
       {}},
      {"mode 4 prints nothing",
       "sidecmp",
       lr({"4"}),
       {kLeft, kRight},
       "",
       0,
       {}},
      {"mode 7 prints nothing",
       "sidecmp",
       lr({"7"}),
       {kLeft, kRight},
       "",
       0,
       {}},
      {"mode abc is 0",
       "sidecmp",
       lr({"abc"}),
       {kLeft, kRight},
       "004 DD z\n",
       0,
       {}},
      {"one field",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {kLeft, kRight},
       kAll,
       0,
       {}},
      {"one field with a mode",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt", "2"},
       {kLeft, kRight},
       "001 AA x\n",
       0,
       {}},
      {"three fields",
       "sidecmp",
       {"0", "1", "1", "1", "2", "1", "l.txt", "r.txt", "3"},
       {kLeft, kRight},
       "002 BB y | 002 BB q\n",
       0,
       {}},
      {"a forgotten length shifts the paths",
       "sidecmp",
       {"0", "3", "4", "l.txt", "r.txt"},
       {{"4", "001 a\n"}, {"l.txt", "001 b\n002 c\n"}},
       "",
       0,
       {}},
      {"the shifted operands again, mode 0 read from r.txt",
       "sidecmp",
       {"0", "3", "4", "l.txt", "r.txt"},
       {{"4", "001 a\n005 z\n"}, {"l.txt", "001 b\n002 c\n"}},
       "005 z\n",
       0,
       {}},
      {"start 5abc counts as 5",
       "sidecmp",
       {"5abc", "1", "l.txt", "r.txt"},
       {{"l.txt", "xxxxxA\n"}, {"r.txt", "yyyyyA\n"}},
       "xxxxxA | yyyyyA\n",
       0,
       {}},
      {"start abc counts as 0",
       "sidecmp",
       {"abc", "1", "l.txt", "r.txt"},
       {{"l.txt", "A\n"}, {"r.txt", "B\n"}},
       "A < \n > B\n",
       0,
       {}},
      {"key to the end of the line",
       "sidecmp",
       {"0", "-1", "l.txt", "r.txt"},
       {{"l.txt", "ab\nabc\n"}, {"r.txt", "abc\n"}},
       "ab < \nabc = abc\n",
       0,
       {}},
      {"a path of - is a file",
       "sidecmp",
       {"0", "1", "-", "r.txt"},
       {{"-", "A\n"}, {"r.txt", "A\n"}},
       "A = A\n",
       0,
       {}},
  });
}

TEST(Sidecmp, InputsAndDrains) {
  // Once one input is over, the rest of the other is printed without cutting keys from it, so
  // short lines there are no error. While both run, a start equal to the line's length still gives
  // an empty key. Only the last CR before a line feed belongs to the line end: 003 c CR CR LF
  // keeps one CR and differs from 003 c. The literal after \x1A is split because a hex escape
  // would swallow the digits that follow, and the s suffix keeps the bytes after a NUL.
  run_cases({
      {"empty left",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", ""}, kRight},
       " > 001 AA x\n > 002 BB q\n > 003 CC w\n",
       0,
       {}},
      {"empty right",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {kLeft, {"r.txt", ""}},
       "001 AA x < \n002 BB y < \n004 DD z < \n",
       0,
       {}},
      {"both empty",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", ""}, {"r.txt", ""}},
       "",
       0,
       {}},
      {"last lines without a line feed",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n002 b"}, {"r.txt", "002 b"}},
       "001 a < \n002 b = 002 b\n",
       0,
       {}},
      {"CR LF is a line end, a lone CR is data",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\r\n002 b\r\n003 c\r\r\n"},
        {"r.txt", "001 a\n002 b\r\n003 c\r\n"}},
       "001 a = 001 a\n002 b = 002 b\n003 c\r | 003 c\n",
       0,
       {}},
      {"0x1A ends an input",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt",
         "001 a\n\x1A"
         "002 b\n"},
        {"r.txt", "001 a\n002 b\n"}},
       "001 a = 001 a\n > 002 b\n",
       0,
       {}},
      {"NUL and high bytes are ordinary",
       "sidecmp",
       {"0", "2", "l.txt", "r.txt"},
       {{"l.txt", "\0a x\n\x81\x40 y\n"s}, {"r.txt", "\0a x\nAA z\n"s}},
       "\0a x = \0a x\n > AA z\n\x81\x40 y < \n"s,
       0,
       {}},
      {"equal keys, different rest: differ",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n"}, {"r.txt", "001 b\n"}},
       "001 a | 001 b\n",
       0,
       {}},
      {"short lines in the right drain are never cut",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n"}, {"r.txt", "001 AA x\nz\n"}},
       "001 AA x = 001 AA x\n > z\n",
       0,
       {}},
      {"short lines in the left drain are never cut",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n00\n"}, {"r.txt", "001 AA x\n"}},
       "001 AA x = 001 AA x\n00 < \n",
       0,
       {}},
      {"a start equal to the line length is an empty field",
       "sidecmp",
       {"3", "1", "l.txt", "r.txt"},
       {{"l.txt", "001\n"}, {"r.txt", "002\n"}},
       "001 | 002\n",
       0,
       {}},
  });
}

// Thirty lines the same in both inputs, more than the buffer's fast path
// needs to take them, so a fault right after them meets it.
std::string pairs_run() {
  std::string text;
  for (int key = 100; key < 130; ++key) text += std::to_string(key) + " p\n";
  return text;
}

// What sidecmp prints without a mode when both inputs begin with pairs_run.
std::string pairs_run_out() {
  std::string text;
  for (int key = 100; key < 130; ++key) {
    text += std::to_string(key) + " p = " + std::to_string(key) + " p\n";
  }
  return text;
}

TEST(Sidecmp, Trouble) {
  // Two kinds of trouble, both with status 2. A key field that begins beyond its line while both
  // inputs run ends the program, and what was printed before stays. A line out of order or a
  // duplicate key is only reported, and the merge goes on. The sort hint follows the first such
  // message and is not repeated for the other file. Fields are compared one by one: with starts 1
  // and 4, an empty right line fails at field 1 before the three-byte left line fails at field 2.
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
        sort_hint("sidecmp", "-k1.1,1.3")}},
      {"both inputs out of order in one pair: both named",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "001 a\n003 b\n002 c\n"}, {"r.txt", "001 a\n003 b\n002 c\n"}},
       "001 a = 001 a\n003 b = 003 b\n002 c = 002 c\n",
       2,
       {"sidecmp: l.txt:3: is not in sorted order: \"002\" after \"003\"",
        sort_hint("sidecmp", "-k1.1,1.3"),
        "sidecmp: r.txt:3: is not in sorted order: \"002\" after "
        "\"003\""}},
      {"the same duplicate in both inputs, after a run of pairs: both named",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", pairs_run() + "200 b\n200 b\n300 c\n"},
        {"r.txt", pairs_run() + "200 b\n200 b\n300 c\n"}},
       pairs_run_out() + "200 b = 200 b\n200 b = 200 b\n300 c = 300 c\n",
       2,
       {"sidecmp: l.txt:32: duplicate key \"200\"",
        sort_hint("sidecmp", "-k1.1,1.3"),
        "sidecmp: r.txt:32: duplicate key \"200\""}},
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
       {"sidecmp: r.txt:2: duplicate key \"001\"",
        sort_hint("sidecmp", "-k1.1,1.3")}},
      {"duplicates pair by position, with a warning",
       "sidecmp",
       {"0", "3", "4", "2", "l.txt", "r.txt"},
       {{"l.txt", "001 AA x\n001 AA y\n"}, {"r.txt", "001 AA y\n"}},
       "001 AA x | 001 AA y\n001 AA y < \n",
       2,
       {"sidecmp: l.txt:2: duplicate key \"001\" \"AA\"",
        sort_hint("sidecmp", "-k1.1,1.3 -k1.5,1.6")}},
      {"unsorted right found in the drain",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", ""}, {"r.txt", "002 a\n1\n001 b\n"}},
       " > 002 a\n > 1\n > 001 b\n",
       2,
       {"sidecmp: r.txt:3: is not in sorted order: \"001\" after \"1\"",
        sort_hint("sidecmp", "-k1.1,1.3")}},
      {"a drained line too short for the check is passed over",
       "sidecmp",
       {"4", "2", "l.txt", "r.txt"},
       {{"l.txt", ""}, {"r.txt", "001 BB\nx\n\n002 AA\n"}},
       " > 001 BB\n > x\n > \n > 002 AA\n",
       2,
       {"sidecmp: r.txt:4: is not in sorted order: \"AA\" after \"BB\"",
        sort_hint("sidecmp", "-k1.5,1.6")}},
  });
}

// A full disk and a closed standard output are reported, as is a failed
// write of the help text.
void check_write_errors(const char* program,
                        const std::vector<std::string>& args,
                        const std::pair<std::string, std::string>& left,
                        const std::pair<std::string, std::string>& right) {
  // |args| must make the program print at least one line from the two files, or there would be no
  // write to fail. The three runs share the folder and differ in where standard output goes and
  // whether operands are given.
  TempDir dir;
  write_file(dir / left.first, left.second);
  write_file(dir / right.first, right.second);
  std::string prefix = std::string(program) + ": write error: ";
  // Every write to /dev/full fails for want of space, so the text after the prefix is known and
  // checked in full.
  Result full = run(program, args, dir, "/dev/full");
  EXPECT_EQ(2, full.status);
  EXPECT_NE(std::string::npos,
            full.err.find(prefix + "No space left on device"))
      << full.err;
  // With no standard output at all, only the prefix is looked for, not the reason that follows it.
  Result closed = run(program, args, dir, nullptr, /*close_stdout=*/true);
  EXPECT_EQ(2, closed.status);
  EXPECT_NE(std::string::npos, closed.err.find(prefix)) << closed.err;
  // Without operands the status would be 1 for the help text. The failed write has to win and make
  // it 2.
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
  // Each line is seven digits and a line feed, so the file has 320,000 bytes, against the 64 KiB a
  // Linux pipe holds by default. The program therefore still has output to write when the reader
  // has gone.
  for (int i = 0; i < 40000; ++i) many += std::to_string(1000000 + i) + "\n";
  write_file(dir / "many.txt", many);
  // With nothing on the other side no line of many.txt finds a match. |args| has to name the two
  // files in the places where such lines are printed.
  write_file(dir / "empty.txt", "");
  // Converted before its length is taken, so that |wanted| counts the CR of a Windows line end as
  // well.
  std::string first = with_line_ends(first_line);
  for (size_t wanted : {size_t{0}, first.size()}) {
    SCOPED_TRACE(wanted);
    int fds[2];
    // Closed on exec, so that the program does not inherit the read end. If it did, the pipe would
    // still have a reader after the thread closes its copy, and the writes would wait for room
    // instead of failing.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    std::string got;
    // Reading needs a thread of its own, as it has to go on while the program runs and run() hands
    // back the result of the finished program.
    std::thread reader([&] {
      char buf[64];
      while (got.size() < wanted) {
        // Asks for no more than is still wanted, so |got| can be compared exactly with the first
        // line even when the pipe already holds more.
        ssize_t n =
            read(fds[0], buf, std::min(sizeof buf, wanted - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      // From here on the pipe has no reader, and the program's next write raises SIGPIPE.
      close(fds[0]);
    });
    Result gone = run(program, args, dir, nullptr, false, fds[1]);
    reader.join();
    close(fds[1]);
    EXPECT_EQ(first.substr(0, wanted), got);
    // A death by signal is counted as 128 plus its number, as in a shell: SIGPIPE is 13 on Linux,
    // which makes 141.
    EXPECT_EQ(g_windows ? 2 : 128 + SIGPIPE, gone.status);
    EXPECT_EQ("", gone.err);
  }
}

// The first fault in each file is named, and only that one.
TEST(Sidecmp, OrderFaultsNamedOncePerFile) {
  TempDir dir;
  // Each file has two faults: in l.txt both 001 and 000 come after a larger key, in r.txt both 004
  // and 003 do. All left keys are smaller than 005, so the left lines are printed first and the
  // right ones follow once the left input is over.
  write_file(dir / "l.txt", "002\n001\n000\n");
  write_file(dir / "r.txt", "005\n004\n003\n");
  Result r = run("sidecmp", {"0", "3", "l.txt", "r.txt"}, dir);
  EXPECT_EQ(with_line_ends("002 < \n001 < \n000 < \n > 005\n > 004\n > 003\n"),
            r.out);
  EXPECT_EQ(2, r.status);
  // One message for each file, at its second line, and nothing about the third. The hint stands
  // between the two because it belongs to the first fault reported.
  EXPECT_EQ(
      with_line_ends(
          "sidecmp: l.txt:2: is not in sorted order: \"001\" after \"002\"\n" +
          sort_hint("sidecmp", "-k1.1,1.3") +
          "\nsidecmp: r.txt:2: is not in sorted order: \"004\" after "
          "\"005\"\n"),
      r.err);
}

TEST(Sidecmp, WriteErrors) {
  check_write_errors("sidecmp", {"0", "3", "l.txt", "r.txt"}, kLeft, kRight);
  // A key of seven bytes covers the whole number. With many.txt on the left and no mode, the lines
  // come out marked as left only, so the first one has a blank, the mark and another blank after
  // the number.
  check_early_reader("sidecmp", {"0", "7", "many.txt", "empty.txt"},
                     "1000000 < \n");
}

// Fields: left start 0, right start 2, length 3.
const std::pair<std::string, std::string> kPickLeft = {"l.txt",
                                                       "001 x\n003 y\n003 z\n"};
// The key stands at byte 2 here. Against the left keys 001, 003 and 003, the lines a, c and d have
// a match, while b (002) and e (004) have none.
const std::pair<std::string, std::string> kPickRight = {
    "r.txt", "a 001\nb 002\nc 003\nd 003\ne 004\n"};

// One start and length for the left input, then only a start for the right one, which shares the
// length.
std::vector<std::string> pick(const char* mode) {
  return {"0", "3", "l.txt", "2", "r.txt", mode};
}

TEST(Sidepick, ModesLayoutsAndDuplicates) {
  // Mode 2 prints right lines whose key the left input has, mode 1 those whose key it lacks, and
  // other modes print nothing. Repeated keys are allowed: the last matched key is remembered, so
  // with 003 once on the left both c 003 and d 003 match, even after the left input is over. The
  // argc in the names counts the program too: argc 8 is seven operands. Surplus operands stand
  // just before the right path. With two fields the right starts 7 and 14 find 001 and AA in the
  // line xxxxxx 001 yy AA.
  run_cases({
      {"mode 2: matched, duplicates on both sides",
       "sidepick",
       pick("2"),
       {kPickLeft, kPickRight},
       "a 001\nc 003\nd 003\n",
       0,
       {}},
      {"mode 1: unmatched",
       "sidepick",
       pick("1"),
       {kPickLeft, kPickRight},
       "b 002\ne 004\n",
       0,
       {}},
      {"mode 0 prints nothing",
       "sidepick",
       pick("0"),
       {kPickLeft, kPickRight},
       "",
       0,
       {}},
      {"mode 3 prints nothing",
       "sidepick",
       pick("3"),
       {kPickLeft, kPickRight},
       "",
       0,
       {}},
      {"argc 8: one surplus operand ignored",
       "sidepick",
       {"0", "3", "l.txt", "2", "x", "r.txt", "2"},
       {kPickLeft, kPickRight},
       "a 001\nc 003\nd 003\n",
       0,
       {}},
      {"argc 9: two surplus operands ignored",
       "sidepick",
       {"0", "3", "l.txt", "2", "x", "y", "r.txt", "1"},
       {kPickLeft, kPickRight},
       "b 002\ne 004\n",
       0,
       {}},
      {"argc 10: two fields, separate starts",
       "sidepick",
       {"0", "3", "4", "2", "l.txt", "7", "14", "r.txt", "2"},
       {{"l.txt", "001 AA\n002 BB\n"},
        {"r.txt", "xxxxxx 001 yy AA\nxxxxxx 002 yy CC\n"}},
       "xxxxxx 001 yy AA\n",
       0,
       {}},
      {"argc 10, mode 1",
       "sidepick",
       {"0", "3", "4", "2", "l.txt", "7", "14", "r.txt", "1"},
       {{"l.txt", "001 AA\n002 BB\n"},
        {"r.txt", "xxxxxx 001 yy AA\nxxxxxx 002 yy CC\n"}},
       "xxxxxx 002 yy CC\n",
       0,
       {}},
      {"the drain matches the remembered key",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 y\n"}, {"r.txt", "c 003\nd 003\ne 004\n"}},
       "c 003\nd 003\n",
       0,
       {}},
      {"the drain without a remembered key",
       "sidepick",
       pick("1"),
       {{"l.txt", "001 y\n"}, {"r.txt", "a 000\nc 003\nd 003\n"}},
       "a 000\nc 003\nd 003\n",
       0,
       {}},
      {"a right duplicate while the left side holds a larger key",
       "sidepick",
       pick("2"),
       {{"l.txt", "001 x\n003 y\n"}, {"r.txt", "a 001\nb 001\nc 002\n"}},
       "a 001\nb 001\n",
       0,
       {}},
      {"the same, mode 1",
       "sidepick",
       pick("1"),
       {{"l.txt", "001 x\n003 y\n"}, {"r.txt", "a 001\nb 001\nc 002\n"}},
       "c 002\n",
       0,
       {}},
      {"more left duplicates than right",
       "sidepick",
       pick("2"),
       {{"l.txt", "001 a\n001 b\n001 c\n002 d\n"}, {"r.txt", "x 001\ny 002\n"}},
       "x 001\ny 002\n",
       0,
       {}},
      {"empty left, mode 1",
       "sidepick",
       pick("1"),
       {{"l.txt", ""}, kPickRight},
       kPickRight.second,
       0,
       {}},
      {"empty left, mode 2",
       "sidepick",
       pick("2"),
       {{"l.txt", ""}, kPickRight},
       "",
       0,
       {}},
      {"empty right",
       "sidepick",
       pick("1"),
       {kPickLeft, {"r.txt", ""}},
       "",
       0,
       {}},
      {"left lines after the right runs out are read for the order check",
       "sidepick",
       pick("2"),
       {{"l.txt", "001 x\nz\n000\n"}, {"r.txt", "a 001\n"}},
       "a 001\n",
       2,
       {"sidepick: l.txt:3: is not in sorted order: \"000\" after \"z\"",
        sort_hint("sidepick", "-k1.1,1.3")}},

      {"CR LF right lines",
       "sidepick",
       pick("1"),
       {kPickLeft, {"r.txt", "a 001\r\nb 002\r\n"}},
       "b 002\n",
       0,
       {}},
  });
}

// The right side of pairs_run for sidepick, the key at byte 2.
std::string picks_run() {
  // The keys are those of pairs_run, so every line here has its match. In mode 2 the text is thus
  // both the right input and the expected output.
  std::string text;
  for (int key = 100; key < 130; ++key)
    text += "a " + std::to_string(key) + "\n";
  return text;
}

TEST(Sidepick, Trouble) {
  // As in sidecmp, a short line while both inputs run ends the program and a line out of order is
  // only reported. After the left input is over it depends on the remembered key: with one, right
  // lines are still compared, so a short line is an error; without one, it is printed and passed
  // over. The hint fits the input named first: the left key at start 0 gives 1.1 to 1.3, the right
  // key at start 2 gives 1.3 to 1.5. Lines out of order still match when they meet, as 120 does
  // after 129.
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
        sort_hint("sidepick", "-k1.1,1.3"),
        "sidepick: r.txt:31: is not in sorted order: \"120\" after "
        "\"129\""}},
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
        sort_hint("sidepick", "-k1.3,1.5")}},
      {"both inputs out of order in one pair: both named",
       "sidepick",
       pick("2"),
       {{"l.txt", "001 x\n003 y\n002 z\n"}, {"r.txt", "a 001\nb 003\nc 002\n"}},
       "a 001\nb 003\nc 002\n",
       2,
       {"sidepick: l.txt:3: is not in sorted order: \"002\" after \"003\"",
        sort_hint("sidepick", "-k1.1,1.3"),
        "sidepick: r.txt:3: is not in sorted order: \"002\" after "
        "\"003\""}},
      {"unsorted left",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 x\n001 y\n"}, {"r.txt", "a 001\nb 003\nc 004\n"}},
       "b 003\n",
       2,
       {"sidepick: l.txt:2: is not in sorted order: \"001\" after \"003\"",
        sort_hint("sidepick", "-k1.1,1.3")}},
      {"unsorted right in the drain with a remembered key",
       "sidepick",
       pick("2"),
       {{"l.txt", "003 y\n"}, {"r.txt", "c 003\nd 004\ne 003\n"}},
       "c 003\ne 003\n",
       2,
       {"sidepick: r.txt:3: is not in sorted order: \"003\" after \"004\"",
        sort_hint("sidepick", "-k1.3,1.5")}},
      {"unsorted right in the drain without one",
       "sidepick",
       pick("1"),
       {{"l.txt", "000 y\n"}, {"r.txt", "a 002\nb\nc 001\n"}},
       "a 002\nb\nc 001\n",
       2,
       {"sidepick: r.txt:3: is not in sorted order: \"001\" after \"002\"",
        sort_hint("sidepick", "-k1.3,1.5")}},
  });
}

TEST(Sidepick, WriteErrors) {
  // Mode 1 prints b 002 and e 004 from these inputs, so there is output for the write to fail on.
  check_write_errors("sidepick", pick("1"), kPickLeft, kPickRight);
  // The large file is on the right here, as sidepick prints right lines only. With an empty left
  // input and mode 1 all of them come out unchanged.
  check_early_reader("sidepick", {"0", "7", "empty.txt", "0", "many.txt", "1"},
                     "1000000\n");
}

// Both ends are closed on exec, so a program started meanwhile holds
// neither.
struct Pipe {
  // A value of -1 stands for an end that is closed or was never opened.
  int read_end = -1, write_end = -1;
  // If the pipe cannot be made, both ends keep their -1, and reading from it later yields an empty
  // text.
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  // Closes whatever a test has not closed itself, also when an assertion leaves the test early.
  ~Pipe() {
    close_end(&read_end);
    close_end(&write_end);
  }
  // Marks the descriptor with -1 after closing it, so that a second call does nothing. This
  // matters because a number closed twice may by then belong to another file. It takes a pointer
  // and needs no object, so the FIFO test uses it for its own descriptors too.
  static void close_end(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
};

// Reads from |fd| until |want| bytes came, the writer closed, or nothing
// came for ten seconds.
std::string read_for(int fd, size_t want) {
  // The result may be shorter than |want|, and it does not say why. Callers compare it with the
  // text they expect.
  std::string got;
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    // The ten seconds start anew with each piece that comes in. A program that holds its output
    // back makes this return with what there is, where a bare read would block for good.
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    // Leaves everything beyond |want| in the pipe for the next call, so surplus output of one step
    // shows up in a later one.
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool write_all(int fd, const std::string& data) {
  // A write to a pipe may take only part of the data, so the loop goes on from where the last one
  // stopped. With empty data it does not run at all and the result is true whatever |fd| is: the
  // FIFO test relies on this when it writes nothing to an input it has already closed.
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A signal that interrupts the write is no failure, and the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A reader that has gone shows here as false only while SIGPIPE is ignored. Otherwise the
    // signal would end the test program.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens the FIFO at |path| for writing once a program has opened it for
// reading; -1 if none does in time.
int open_fifo_writer(const std::string& path) {
  // A hundred tries for each second of the usual deadline, with a pause of 10 ms after each: a
  // deadline of 20 would give 2000 tries, or about 20 seconds.
  for (unsigned tries = 0; tries < Launch().deadline * 100; ++tries) {
    // Opened for writing in the ordinary way, a FIFO without a reader blocks. With O_NONBLOCK the
    // open fails at once with ENXIO instead, so a program that dies before opening its input
    // cannot hang the test.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Takes O_NONBLOCK off again. Later writes have to wait when the FIFO is full, as write_all
      // would take EAGAIN for a failure.
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    // ENXIO means that there is no reader yet. Another error, such as a path that does not exist,
    // would not pass by waiting.
    if (errno != ENXIO) return -1;
    usleep(10000);
  }
  return -1;
}

// Every result reaches standard output before the program waits for more
// input: the next input lines are written only once the result before
// them has been read.
// Files large enough for the parallel path: what it prints, says and
// returns is the one-pass merge's (one processor, by taskset), sorted or
// not, and a full disk or a reader that leaves stops it as it stops that.
TEST(Faults, ParallelPathOnLargeFiles) {
  if (g_windows) GTEST_SKIP() << "taskset is for Linux";
  TempDir dir;
  std::string left, right, unsorted;
  char line[32];
  // Left keys are the multiples of 2 and right keys those of 3, so the keys they share are
  // multiples of 6. Ten digits with leading zeros make byte order the same as number order. The
  // rest of a shared key's two lines differs (left and right), so such a pair counts as different
  // and mode 3 prints it. The left keys end at 1399998 and the right ones at 2099997, which leaves
  // a long tail of right lines only.
  for (int i = 0; i < 700000; ++i) {
    std::snprintf(line, sizeof line, "%010d left %d\n", 2 * i, i % 7);
    left += line;
    std::snprintf(line, sizeof line, "%010d right %d\n", 3 * i, i % 5);
    right += line;
  }
  // Two lines swapped midway, and a line too short for the key later.
  unsorted = left;
  // Adding 1 to the place of a line feed gives the start of the line after it. |middle| and |next|
  // are the starts of two neighbouring lines past the half, and |after| is where the line behind
  // them begins.
  size_t middle = unsorted.find('\n', unsorted.size() / 2) + 1;
  size_t next = unsorted.find('\n', middle) + 1;
  size_t after = unsorted.find('\n', next) + 1;
  // Puts the text together again as head, second line, first line and tail. Both lines stay whole,
  // so only their order changes.
  unsorted = unsorted.substr(0, middle) + unsorted.substr(next, after - next) +
             unsorted.substr(middle, next - middle) + unsorted.substr(after);
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", right);
  write_file(dir / "u.txt", unsorted);
  write_file(dir / "s.txt", left.substr(0, left.size() / 3) + "short\n" +
                                left.substr(left.size() / 3 + 1));
  // The first word is the program and the rest are its operands. In the last entry r.txt is the
  // left input and u.txt the right one, so the swapped lines are also met on the side that
  // sidepick prints.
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
    // taskset stands in front of the program's own command line, binds itself to processor 0 and
    // then runs the rest under that binding.
    one.insert(one.begin(), {"taskset", "-c", "0"});
    Result single = test::run(one, dir);
    // The run on one processor is the measure for the other, so no expected text is written out
    // here. Status and messages have to agree as well, which covers the line numbers in the
    // warnings about u.txt.
    EXPECT_EQ(single.status, all.status);
    EXPECT_EQ(single.err, all.err);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts on a mismatch, and these
    // run to megabytes.
    EXPECT_TRUE(single.out == all.out) << "outputs differ";
  }
  const std::vector<std::string> args = {"0", "10", "l.txt", "r.txt"};
  Result full = run("sidecmp", args, dir, "/dev/full");
  EXPECT_EQ(2, full.status);
  // The whole of standard error is compared, so the message may come only once, however many
  // threads meet the full disk.
  EXPECT_EQ("sidecmp: write error: No space left on device\n", full.err);
  int fds[2];
  // Closed on exec for the same reason as in check_early_reader: the program must not keep the
  // read end open itself.
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  // Takes one piece of at most 4096 bytes and leaves, while the program still has megabytes to
  // print.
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

TEST(Faults, ResultsAreNotHeldBackWhileAFifoIsEmpty) {
  if (g_windows) GTEST_SKIP() << "FIFOs are no Windows files";
  signal(SIGPIPE, SIG_IGN);  // a program that died must not end us too
  // What one step feeds to each input, whether that input is closed afterwards, and the output
  // that has to appear before the next step begins.
  struct Step {
    std::string left, right;
    bool close_left, close_right;
    std::string out;
  };
  // The steps leave open what the program cannot know yet. In the second sidecmp step 002 is
  // smaller than 003, so the left line is due at once, but 003 c has to wait, as the left input
  // may still bring a 003. It comes out when the left input closes in step 3. For sidepick, b 001
  // in step 2 matches the remembered key although the left side has moved on to 003.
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
    // The program has its own copy of the write end. As long as this one stays open too, the read
    // side would not see the end of the output.
    Pipe::close_end(&out.write_end);
    // The programs open the left input first.
    int left = open_fifo_writer(dir / "l");
    // Not tried when the left FIFO has no reader: the program does not get to its second input
    // then, and the wait would last the full deadline again.
    int right = left < 0 ? -1 : open_fifo_writer(dir / "r");
    EXPECT_GE(right, 0);
    // Left out altogether when a FIFO could not be opened. The code after the loop still runs, so
    // the program is waited for in that case too.
    for (size_t i = 0; right >= 0 && i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      EXPECT_TRUE(write_all(left, step.left));
      // Closing is part of the step and comes before the output is read, since some results are
      // due only once the program has seen the end of the input.
      if (step.close_left) Pipe::close_end(&left);
      EXPECT_TRUE(write_all(right, step.right));
      if (step.close_right) Pipe::close_end(&right);
      std::string want = with_line_ends(step.out);
      // The inputs still open are idle while this waits, so text that sits in a buffer until more
      // input comes arrives late and the comparison fails. A step without output returns at once.
      EXPECT_EQ(want, read_for(out.read_end, want.size()));
      if (testing::Test::HasFailure()) break;  // each miss costs a wait
    }
    // After a failed step one or both may still be open. The program needs the end of both inputs
    // to finish, so they are closed before it is waited for.
    Pipe::close_end(&left);
    Pipe::close_end(&right);
    // Asks for one byte beyond all that was expected. An empty answer means that the program
    // printed nothing more.
    EXPECT_EQ("", read_for(out.read_end, 1));
    Result r = finish(pid, dir, false);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
  }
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
  // The left input is a single line with the key that nearly the whole right input repeats. In
  // mode 1 matched lines print nothing, so two thousand million lines leave only c and b in the
  // output.
  write_file(dir / "l.txt", "a\n");
  ASSERT_EQ(0, mkfifo((dir / "r").c_str(), 0600));
  pid_t pid = start("sidepick", {"0", "1", "l.txt", "0", "r", "1"}, dir,
                    nullptr, false, -1, /*deadline=*/1800);
  int fd = open_fifo_writer(dir / "r");
  ASSERT_GE(fd, 0);
  // Makes the FIFO hold 1 MiB, the size of one block below, to save switches between the two
  // processes. The result is not checked, as a smaller FIFO only makes the test slower.
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  std::string block;
  // A line is two bytes, so 2^19 of them make a block of 2^20 bytes.
  for (int i = 0; i < (1 << 19); ++i) block += "a\n";
  // 2^12 blocks of 2^19 lines: 2^31 lines, 2^32 bytes; then three more.
  bool written = true;
  for (int i = 0; written && i < (1 << 12); ++i) written = write_all(fd, block);
  written = written && write_all(fd, "a\nc\nb\n");
  // Gives the program the end of its input, without which finish would wait until the deadline.
  close(fd);
  Result r = finish(pid, dir);
  EXPECT_TRUE(written);
  EXPECT_EQ(with_line_ends("c\nb\n"), r.out);
  EXPECT_EQ(2, r.status);
  // The sum is 2147483651, more than a signed 32-bit count can hold, hence the 64-bit one.
  std::string line = std::to_string((uint64_t{1} << 31) + 3);
  EXPECT_EQ(with_line_ends("sidepick: r:" + line +
                           ": is not in sorted order: \"b\" after \"c\"\n" +
                           sort_hint("sidepick", "-k1.1,1.1") + "\n"),
            r.err);
}

// What only a Windows build does: its runtime expands * and ? in operands
// (the command prompt leaves them to the program), and messages end in
// CR LF like result lines.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its shadow memory needs no ulimit -v
#else
// With false, HostileRuns goes on to its part on memory, which caps the address space of the
// programs.
constexpr bool kSanitized = false;
#endif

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
  // Nine digits, a blank, an x and a line feed make 12 bytes a line and 18,000,000 in all. With
  // its NUL a line takes 13 of the 16 bytes in |line|. The key of the runs below is only the first
  // three digits and repeats many times, which does no harm because the cases that use this text
  // are refused before they read it.
  for (int i = 0; i < 1500000; ++i) {
    std::snprintf(line, sizeof line, "%09d x\n", i);
    big += line;
  }
  ASSERT_EQ(0, mkdir((dir / "other").c_str(), 0700));
  // |flags| plays the part of the shell: O_APPEND for >> and O_TRUNC for >. |refused| names the
  // input and not the output, so for the hard link the message is expected to say l.txt although
  // the output was opened as link.txt.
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
      // Mode 2 prints matched lines, so sidepick has output to append when both inputs hold the
      // same text.
      if (program == "sidepick") args = {"0", "3", c.left, "0", "r.txt", "2"};
      // Written anew for each case, because the one before may have emptied or lengthened them.
      write_file(dir / "l.txt", *c.content);
      write_file(dir / "r.txt", *c.content);
      write_file(dir / "other/l.txt", *c.content);
      // link() fails if the name exists already. The link is made again after l.txt has been
      // written, so it names the present file and not one from an earlier case.
      unlink((dir / "link.txt").c_str());
      ASSERT_EQ(0, link((dir / "l.txt").c_str(), (dir / "link.txt").c_str()));
      // Searching backwards from position 0 can only find the prefix at the very beginning, so
      // this asks whether the path starts with /dev/.
      bool device = c.output.rfind("/dev/", 0) == 0;
      std::string path = device ? c.output : dir / c.output;
      // What the file has to hold at the end. Appending keeps the old content in front. With
      // O_TRUNC the open below empties the file before the program starts, so even a refused run
      // leaves it empty.
      std::string expected = c.flags == O_APPEND ? *c.content : "";
      // A run that is not refused adds its output. An ordinary run on the same inputs tells what
      // that is, and it comes before the file is opened.
      if (c.refused.empty()) expected += run(program, args, dir).out;
      // No O_CREAT: the output has to be one of the files made above, or the device.
      int fd = open(path.c_str(), O_WRONLY | c.flags);
      ASSERT_GE(fd, 0);
      // Started by a shell, with a cap on file size: a program that reads
      // its own output back grows it by gigabytes until the deadline.
      std::vector<std::string> words = {
          "/bin/sh", "-c", "ulimit -f 80000 && exec \"$0\" \"$@\""};
      // After its script, sh -c takes the next word as $0 and the rest as $@, so the program and
      // its operands reach exec as separate words and need no quoting. exec keeps the process and
      // with it the limit.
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
      // A device has no content to read back. For it the status and the empty standard error are
      // the whole check.
      if (!device) {
        EXPECT_TRUE(read_file(path) == expected) << "output differs";
      }
    }
  }
}

// What a hostile user tried: names that would break a message, too little
// memory, a closed pipe with SIGPIPE blocked.
TEST(Faults, HostileRuns) {
  const char* programs[] = {"sidecmp", "sidepick"};
  // The same two inputs in the layout of either program. Without a mode sidecmp prints every line,
  // and mode 1 of sidepick prints right lines without a match.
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
    // The expected names are in shell quoting: plain parts in single quotes, and the control byte
    // between them in a $'' piece, as a backslash escape. The empty name becomes a pair of quotes
    // so that it can be seen in the message. As r.txt exists, the odd name on the left is the only
    // one reported.
    for (const auto& [name, quoted] : names) {
      Result r = run(program, args_for(program, name, "r.txt"), dir);
      EXPECT_EQ(2, r.status);
      EXPECT_EQ(program + ": " + quoted + ": No such file or directory\n",
                r.err);
    }
    // A write to a pipe whose reader has left, with SIGPIPE blocked.
    int fds[2];
    // Made without close on exec, which is no matter here: the read end is closed before the
    // program starts, so there is none to inherit.
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    // While SIGPIPE is blocked it cannot end the program. The write fails with an error instead,
    // and the program has to report it and return 2, unlike in check_early_reader, where the
    // signal ends the run.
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
    // Runs the program under an address space of |kib| KiB. The limit is set in a shell that then
    // becomes the program, so it holds for this run and not for the test.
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
    // The search below is of use only if its upper end works, so that is made sure of first.
    ASSERT_EQ(0, limited(high, "l.txt").status);
    // Keeps |high| at a limit that was seen to work and moves |low| up to limits that failed. The
    // gap of 255,000 KiB halves each time, from 1000 and 256000 to a first try at 128500, and is
    // 50 or less after 13 rounds.
    while (high - low > 50) {
      long mid = (low + high) / 2;
      (limited(mid, "l.txt").status == 0 ? high : low) = mid;
    }
    // The first limit lies well below the least that worked, so not even the first buffers can be
    // had and nothing is printed. The second leaves about 2 MiB to spare: enough for short lines,
    // too little for the line of 12 MiB. By then sidecmp has printed 000 a, as its key is smaller
    // than 001, while sidepick, which prints right lines only, has nothing to show yet.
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
      // Looks for the reason anywhere in the message, as the first limit does not say what stands
      // before it.
      EXPECT_NE(std::string::npos, r.err.find(limit.err)) << r.err;
    }
  }
}

TEST(Windows, WildcardOperandsAndMessages) {
  if (!g_windows) GTEST_SKIP() << "needs --windows";
  // A file that l*.txt and l.t?t must not match. It is given only to the cases with these
  // patterns, since l* alone, as in the sidepick case, would match it as well.
  const std::pair<std::string, std::string> decoy = {"l.dat", "000 zz\n"};
  // The cases go through the programs' own operands, so a pattern that matched too much or too
  // little would change the inputs and with them the output. A pattern without a match reaches the
  // program as it stands, and the message shows it with its star. The character U+1D11E takes two
  // units in UTF-16, so a name that holds it checks that such pairs survive in operands, in
  // matching and in messages.
  run_cases({
      {"l*.txt names the one file it matches",
       "sidecmp",
       {"0", "3", "4", "2", "l*.txt", "r.txt"},
       {kLeft, kRight, decoy},
       kAll,
       0,
       {}},
      {"? stands for one byte",
       "sidecmp",
       {"0", "3", "4", "2", "l.t?t", "r.tx?", "3"},
       {kLeft, kRight, decoy},
       "002 BB y | 002 BB q\n",
       0,
       {}},
      {"sidepick expands its operands too",
       "sidepick",
       {"0", "3", "l*", "2", "r*", "1"},
       {kPickLeft, kPickRight},
       "b 002\ne 004\n",
       0,
       {}},
      {"a pattern that matches nothing is a missing file",
       "sidecmp",
       {"0", "3", "x*.txt", "r.txt"},
       {kRight},
       "",
       2,
       {"sidecmp: x*.txt: No such file or directory"}},
      {"a missing file",
       "sidepick",
       pick("1"),
       {kPickLeft},
       "",
       2,
       {"sidepick: r.txt: No such file or directory"}},
      {"a directory",
       "sidecmp",
       {"0", "3", ".", "r.txt"},
       {kRight},
       "",
       2,
       {"sidecmp: .: Is a directory"}},
      {"names outside the ANSI code page and the Basic Multilingual Plane",
       "sidecmp",
       {"0", "3", "\u0436.txt", "\U0001D11E.txt"},
       {{"\u0436.txt", kLeft.second}, {"\U0001D11E.txt", kRight.second}},
       kAll,
       0,
       {}},
      {"the same names through wildcards",
       "sidepick",
       {"0", "3", "\u0436*", "2", "*\U0001D11E*", "1"},
       {{"\u0436.txt", kPickLeft.second},
        {"x\U0001D11E.txt", kPickRight.second}},
       "b 002\ne 004\n",
       0,
       {}},
      {"messages name such files in UTF-8 when redirected",
       "sidecmp",
       {"0", "3", "\u0436.txt", "\U0001D11E.txt"},
       {},
       "",
       2,
       {"sidecmp: \u0436.txt: No such file or directory",
        "sidecmp: \U0001D11E.txt: No such file or directory"}},
      {"an order warning",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt", "1"},
       {{"l.txt", "003 a\n001 b\n"}, {"r.txt", "002 c\n"}},
       "002 c\n",
       2,
       {"sidecmp: l.txt:2: is not in sorted order: \"001\" after \"003\"",
        sort_hint("sidecmp", "-k1.1,1.3")}},
  });
}

}  // namespace
