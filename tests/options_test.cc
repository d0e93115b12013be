// The options before the operands: sidecmp's byte ranges left out of the
// comparison, both merges' header and trailer lines, and how options are
// told from operands. The built programs on small files, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

// Lines with equal keys are the same where they agree outside every range;
// the key still decides which lines pair, and the lines print as read.
TEST(Sidecmp, ByteRangesLeftOut) {
  // Puts the operands after a case's options, since an option is recognised only before the first
  // operand: a key of three bytes from byte 0, then the left and the right file. No mode follows,
  // so pairs and unpaired lines are both printed. The list is taken by value, so the insertion
  // changes a copy.
  auto cmp = [](std::vector<std::string> options) {
    options.insert(options.end(), {"0", "3", "l.txt", "r.txt"});
    return options;
  };
  // Byte 0 starts the key, bytes 4 to 11 hold the date and byte 13 the letter, so the range 4,8
  // removes exactly the date and leaves "001 " and " x".
  const std::pair<std::string, std::string> dated_l = {
      "l.txt", "001 20240131 x\n002 20240131 y\n004 20240131 z\n"};
  // Each date differs from the left file's. With dates left out, 001 agrees and 002 still differs
  // in its letter, y against q; 003 has no partner on the left, nor 004 on the right.
  const std::pair<std::string, std::string> dated_r = {
      "r.txt", "001 20240229 x\n002 20240229 q\n003 20240229 w\n"};
  // A range is a start and a length, counted from byte 0 of the whole line, key included. In the
  // second case 4,4 and 8,2 and 10,2 join up to the same bytes 4 to 11 as 4,8, and mode 3 prints
  // just the pair that differs. With 0,5 the lines "002 b" and "003 b" have nothing left to tell
  // them apart, yet stay unpaired because their keys differ. With 4,1 "001 ab" keeps its b at byte
  // 5, where "001 a" has already ended, so the two differ. Duplicate keys give status 2 although
  // the output is complete.
  run_cases({
      {"a date column",
       "sidecmp",
       cmp({"-x", "4,8"}),
       {dated_l, dated_r},
       "001 20240131 x = 001 20240229 x\n002 20240131 y | 002 20240229 q\n"
       " > 003 20240229 w\n004 20240131 z < \n",
       0,
       {}},
      {"attached, in the long forms, and with a mode",
       "sidecmp",
       {"-x4,4", "--exclude=8,2", "--exclude", "10,2", "0", "3", "l.txt",
        "r.txt", "3"},
       {dated_l, dated_r},
       "002 20240131 y | 002 20240229 q\n",
       0,
       {}},
      {"over the key: the key still pairs the lines",
       "sidecmp",
       cmp({"-x", "0,5"}),
       {{"l.txt", "001 a\n002 b\n"}, {"r.txt", "001 x\n003 b\n"}},
       "001 a = 001 x\n002 b < \n > 003 b\n",
       0,
       {}},
      {"past the line's end: absent on both sides",
       "sidecmp",
       cmp({"-x", "3,100"}),
       {{"l.txt", "001 abc\n002 b\n"}, {"r.txt", "001 x\n002\n"}},
       "001 abc = 001 x\n002 b = 002\n",
       0,
       {}},
      {"a byte after the range on one side only differs",
       "sidecmp",
       cmp({"-x", "4,1"}),
       {{"l.txt", "001 ab\n002 xa\n"}, {"r.txt", "001 a\n002 ya\n"}},
       "001 ab | 001 a\n002 xa = 002 ya\n",
       0,
       {}},
      {"empty: nothing left out",
       "sidecmp",
       cmp({"-x", "4,0"}),
       {{"l.txt", "001 a\n"}, {"r.txt", "001 b\n"}},
       "001 a | 001 b\n",
       0,
       {}},
      {"several, apart and overlapping",
       "sidecmp",
       cmp({"-x", "4,1", "-x", "8,2", "-x", "9,1"}),
       {{"l.txt", "001 a-b-cd\n002 a-b-cd\n"},
        {"r.txt", "001 x-b-yz\n002 a+b-cd\n"}},
       "001 a-b-cd = 001 x-b-yz\n002 a-b-cd | 002 a+b-cd\n",
       0,
       {}},
      {"CR LF against LF",
       "sidecmp",
       cmp({"-x", "4,4"}),
       {{"l.txt", "001 2024 x\n002 2024 y\n"},
        {"r.txt", "001 2025 x\r\n002 2025 q\r\n"}},
       "001 2024 x = 001 2025 x\n002 2024 y | 002 2025 q\n",
       0,
       {}},
      {"a run of pairs the same but for the range, then one that differs",
       "sidecmp",
       cmp({"-x", "4,1"}),
       {{"l.txt", "001 a\n002 a\n003 a\n004 a!\n005 a\n"},
        {"r.txt", "001 b\n002 b\n003 b\n004 b?\n005 b\n"}},
       "001 a = 001 b\n002 a = 002 b\n003 a = 003 b\n004 a! | 004 b?\n"
       "005 a = 005 b\n",
       0,
       {}},
      {"faults are still found in a run the same but for the range",
       "sidecmp",
       cmp({"-x", "4,1"}),
       {{"l.txt", "001 a\n002 a\n002 a\n"}, {"r.txt", "001 b\n002 b\n002 b\n"}},
       "001 a = 001 b\n002 a = 002 b\n002 a = 002 b\n",
       2,
       {"sidecmp: l.txt:3: duplicate key \"002\"", unique_keys("sidecmp"),
        "sidecmp: r.txt:3: duplicate key \"002\"", unique_keys("sidecmp")}},
  });
}

// Header and trailer lines are not data: neither compared, nor checked for
// order, nor cut into keys, nor printed. They are counted as lines are read
// (CR LF, a last line without a line end, a 0x1A that ends the input).
TEST(BothPrograms, HeaderAndTrailerLines) {
  // One header and one trailer line. Neither reaches byte 4, where the second key field starts, so
  // a key could not be cut from them if they were taken for data.
  const std::pair<std::string, std::string> framed_l = {
      "l.txt", "HDR\n001 AA x\n002 BB y\n004 DD z\nT\n"};
  // Two header lines and no trailer. "H2" sorts before "ZZZ HEADER", which would be an order fault
  // among data lines, and the 0x1A right after the last line feed must not count as one more line.
  const std::pair<std::string, std::string> framed_r = {
      "r.txt", "ZZZ HEADER\r\nH2\r\n001 AA x\r\n002 BB q\r\n003 CC w\r\n\x1A"};
  // Joins options and operands in the order the programs need; both lists are copies, so the
  // shared operands stay unchanged between cases.
  auto framed = [](std::vector<std::string> options,
                   std::vector<std::string> operands) {
    options.insert(options.end(), operands.begin(), operands.end());
    return options;
  };
  // Two key fields, three bytes from byte 0 and two from byte 4: "001" and "AA" in "001 AA x".
  const std::vector<std::string> cmp = {"0", "3", "4", "2", "l.txt", "r.txt"};
  run_cases({
      {"own counts for each file; CR LF and a 0x1A",
       "sidecmp",
       framed({"--header=1,2", "--trailer=1,0"}, cmp),
       {framed_l, framed_r},
       kAll,
       0,
       {}},
      {"one count for both, the value as the next operand",
       "sidecmp",
       framed({"--header", "1", "--trailer", "1"}, cmp),
       {{"l.txt", "H\n001 AA x\n9 unsorted trailer"},
        {"r.txt", "H\n001 AA x\nT\n"}},
       "001 AA x = 001 AA x\n",
       0,
       {}},
      {"zero: every line is data",
       "sidecmp",
       framed({"--header=0", "--trailer=0,0"}, cmp),
       {kLeft, kRight},
       kAll,
       0,
       {}},
      {"no data left between them",
       "sidecmp",
       framed({"--header=1", "--trailer=2"}, cmp),
       {{"l.txt", "H\nT1\nT2\n"}, {"r.txt", "H\n001 AA x\nT1\nT2"}},
       " > 001 AA x\n",
       0,
       {}},
      {"more than the file holds: each file named, nothing printed; a "
       "0x1A that cut the count short is named too",
       "sidecmp",
       framed({"--header=2", "--trailer=2,1"}, cmp),
       {{"l.txt", "H\n001 AA x\nT\n"}, {"r.txt", "H1\nH2\x1A\n001 AA x\n"}},
       "",
       2,
       {"sidecmp: l.txt: 3 lines, fewer than the 2 header and 2 trailer lines",
        "sidecmp: r.txt:2: warning: the input ends at a byte 0x1A; 10 bytes "
        "after it were not read",
        "sidecmp: r.txt: 2 lines, fewer than the 2 header and 1 trailer "
        "lines"}},
      {"a trailer before a 0x1A with bytes after it",
       "sidecmp",
       framed({"--trailer=1"}, {"0", "3", "l.txt", "r.txt", "2"}),
       {{"l.txt", "001 a\n002 b\nTRAILER\x1Ajunk\n"},
        {"r.txt", "001 a\n002 b\nT\n"}},
       "001 a\n002 b\n",
       0,
       {"sidecmp: l.txt:3: warning: the input ends at a byte 0x1A; 5 bytes "
        "after it were not read"}},
      {"an order fault names the line as counted with the header",
       "sidecmp",
       framed({"--header=2,0"}, {"0", "3", "l.txt", "r.txt", "0"}),
       {{"l.txt", "H1\nH2\n002\n001\n"}, {"r.txt", "002\n"}},
       "001\n",
       2,
       {"sidecmp: l.txt:4: is not in sorted order: \"001\" after \"002\"",
        // Sorted, the header stays in place.
        sort_hint("sidecmp", "--header=2 0 3", "l.txt")}},
      {"sidepick",
       "sidepick",
       framed({"--header=1,0", "--trailer=0,2"}, pick("2")),
       {{"l.txt", "header\n001 x\n003 y\n003 z\n"},
        {"r.txt", "a 001\nb 002\nc 003\nd 003\ne 004\n"}},
       "a 001\nc 003\n",
       0,
       {}},
      {"sidepick: too few lines",
       "sidepick",
       framed({"--trailer=5,0"}, pick("1")),
       {kPickLeft, kPickRight},
       "",
       2,
       {"sidepick: l.txt: 3 lines, fewer than the 0 header and 5 trailer "
        "lines"}},
  });
}

// Options come before the operands, and only these: anything else is an
// operand, read as it always was. A bad value is named, with status 2.
TEST(BothPrograms, OptionsAndOperands) {
  // A dash alone does not make an option: "-2" arrives as a key start and fails when the first
  // line is cut, and sidepick's "-x" is read as the number 0 with a message but status 0. After
  // the first operand even "--header=1" is a file name, so the case creates a file called that.
  // Too few operands give the help with status 1, unlike the status 2 of a bad value.
  run_cases({
      {"-- ends the options",
       "sidecmp",
       {"--header=1,0", "--", "0", "3", "l.txt", "r.txt", "2"},
       {{"l.txt", "H\n001 a\n"}, {"r.txt", "001 a\n"}},
       "001 a\n",
       0,
       {}},
      {"a negative number is an operand",
       "sidepick",
       {"-2", "3", "l.txt", "-1", "r.txt", "1"},
       {kPickLeft, kPickRight},
       "",
       2,
       {"sidepick: l.txt:1: key field 1 (start -2, length 3) begins beyond "
        "the end of the line (5 bytes)"}},
      {"an option after the first operand is an operand",
       "sidecmp",
       {"0", "3", "--header=1", "r.txt"},
       {{"--header=1", "001 a\n"}, {"r.txt", "001 a\n"}},
       "001 a = 001 a\n",
       0,
       {}},
      {"sidepick takes no byte ranges: -x is an operand as it was",
       "sidepick",
       {"-x", "3", "l.txt", "0", "r.txt", "2"},
       {{"l.txt", "001\n"}, {"r.txt", "001\n"}},
       "001\n",
       0,
       {"sidepick: key_start_l \"-x\" read as 0"}},
      {"too few operands after the options: the help",
       "sidecmp",
       {"--header=1", "0", "3", "l.txt"},
       {},
       help_text("sidecmp"),
       1,
       {}},
  });
  // Operands follow each but the last two, which miss their values.
  const struct {
    const char* program;
    // Just the options under test; the loop below adds operands where they belong.
    std::vector<std::string> args;
    // What follows the program's name and ": " at the start of standard error. It is compared as a
    // prefix, so some entries stop in mid-phrase.
    const char* message;
  } faults[] = {
      {"sidecmp", {"-x", "5"}, "-x \"5\": not a byte range"},
      {"sidecmp", {"-x5,"}, "-x \"5,\": not a byte range"},
      {"sidecmp", {"--exclude=-1,3"}, "--exclude \"-1,3\": not a byte range"},
      {"sidecmp", {"--exclude", "1,2,3"}, "--exclude \"1,2,3\": not a byte"},
      {"sidecmp", {"--header=x"}, "--header \"x\": not a number of lines"},
      {"sidecmp", {"--header="}, "--header \"\": not a number of lines"},
      {"sidepick", {"--trailer=1,2,3"}, "--trailer \"1,2,3\": not a number"},
      {"sidepick",
       {"--trailer=99999999999999999999"},
       "--trailer \"99999999999999999999\": not a number"},
      {"sidecmp", {"-x"}, "option -x needs a value"},
      {"sidepick", {"--header"}, "option --header needs a value"},
  };
  // The loop variable must stay a reference: its address tells the entry's place in the array.
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::PrintToString(f.args));
    std::vector<std::string> args = f.args;
    // True for the first eight of the ten entries. The last two must end with the bare option, as
    // an appended "0" would be taken for its missing value. A new entry without a value belongs at
    // the end, with the 2 raised to match.
    if (&f < std::end(faults) - 2) {
      // Both programs get the same operands, and no l.txt or r.txt is written here: the bad option
      // has to be reported before the operands matter.
      args.insert(args.end(), {"0", "3", "l.txt", "0", "r.txt", "1"});
    }
    TempDir dir;
    Result r = run(f.program, args, dir);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the full text is shown on failure.
    EXPECT_EQ(0u, r.err.rfind(std::string(f.program) + ": " + f.message, 0))
        << r.err;
  }
}

// On a pipe the trailer is held back as lines come, and a pipe too short
// for its header and trailer is named.
TEST(BothPrograms, HeaderAndTrailerOnAPipe) {
  if (g_windows) GTEST_SKIP() << "a FIFO is for Linux";
  // The first case mixes line ends and leaves T2 without one on the left, yet it still counts as
  // the second trailer line. In the second, the left has 2 lines where 1 + 2 are needed, while the
  // right has exactly 3 and must not be named.
  const struct {
    std::string left, right, out;
    int status;
    std::string err;
  } cases[] = {
      {"H\n001 a\n002 b\nT1\nT2", "H\r\n001 a\r\n003 c\r\nT1\r\nT2\r\n",
       "001 a = 001 a\n002 b < \n > 003 c\n", 0, ""},
      {"H\nT1\n", "H\nT1\nT2\n", "", 2,
       "sidecmp: l: 2 lines, fewer than the 1 header and 2 trailer lines\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Both FIFOs must exist before the program starts, as it opens them by name.
    ASSERT_EQ(0, mkfifo((dir / "l").c_str(), 0600));
    ASSERT_EQ(0, mkfifo((dir / "r").c_str(), 0600));
    pid_t pid = start("sidecmp",
                      {"--header=1", "--trailer=2", "0", "3", "l", "r"}, dir);
    // The programs open the left input first.
    int left = open_fifo_writer(dir / "l");
    // The right is tried only once the left is open, and -1 stands for a failure of either, so the
    // one check below covers both.
    int right = left < 0 ? -1 : open_fifo_writer(dir / "r");
    ASSERT_GE(right, 0);
    EXPECT_TRUE(write_all(left, c.left));
    // Closing marks the end of the left input. Until then the program cannot know that the last
    // two lines it holds are the trailer and not data.
    close(left);
    EXPECT_TRUE(write_all(right, c.right));
    close(right);
    // Both writers have to be closed before this wait, or the program could go on waiting for
    // input and never end.
    Result r = test::finish(pid, dir);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.status, r.status);
    // The whole text is compared here, so an extra message about the right input would fail the
    // case.
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
