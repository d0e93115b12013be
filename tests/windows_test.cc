// The cases a Windows build alone has, run with --windows (see
// end_to_end.cc); the other end-to-end tests run on it too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

// What only a Windows build does: its runtime expands * and ? in operands
// (the command prompt leaves them to the program), and messages end in
// CR LF like result lines.
TEST(Windows, WildcardOperandsAndMessages) {
  if (!g_windows) GTEST_SKIP() << "needs --windows";
  const std::pair<std::string, std::string> decoy = {"l.dat", "000 zz\n"};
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
        sort_hint("sidecmp", "0 3", "l.txt")}},
  });
}

// A device as the output file is written directly, as a redirection
// would: renamed over, NUL fails. (CON too, where there is a console;
// under Wine here there is none to open.)
TEST(Windows, SidesortWritesToADevice) {
  if (!g_windows || g_sidesort.empty()) {
    GTEST_SKIP() << "needs --windows and --sidesort";
  }
  for (const char* device : {"NUL", "nul"}) {
    SCOPED_TRACE(device);
    test::TempDir dir;
    test::write_file(dir / "in.txt", "b 2\na 1\n");
    test::Result r = run("sidesort", {"0", "1", "in.txt", device}, dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(test::folder_entries(dir.path),
              std::vector<std::string>{"in.txt"});
  }
}

}  // namespace
