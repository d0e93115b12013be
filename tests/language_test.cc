// The programs' messages in the user's language and character set, and
// names that could steer a terminal shown escaped: the built programs,
// standard error byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

struct Expected {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;
  int status;
  /// Standard error in English, then in Japanese (UTF-8), line by line.
  std::vector<std::string> english, japanese;
};

std::string lines(const char* program, const std::vector<std::string>& text) {
  std::string all;
  for (const std::string& line : text) {
    all += std::string(program) + ": " + line + "\n";
  }
  return with_line_ends(all);
}

// The locale by name alone: the Japanese text in UTF-8 or Shift_JIS by the
// codeset, English otherwise. What the system says (strerror) stays as it
// gives it, but for the common errors, which a Japanese run words itself.
TEST(Messages, InTheUsersLanguage) {
  if (g_windows) GTEST_SKIP() << "Windows goes by its UI language";
  const std::string x32(32, 'x');
  const Expected runs[] = {
      {"an order fault and the command that sorts the file",
       "sidecmp",
       {"0", "3", "l.txt", "r.txt"},
       {{"l.txt", "003 a\n001 b\n"}, {"r.txt", "002 c\n"}},
       2,
       {"l.txt:2: is not in sorted order: \"001\" after \"003\"",
        "to sort the file into this order: sidesort 0 3 l.txt l.txt"},
       {"l.txt:2: キーの順に並んでいません: \"001\" が \"003\" の後にあります",
        "このファイルをこの順に並べ替えるには: sidesort 0 3 l.txt l.txt"}},
      {"keys alike up to the cut",
       "sidepick",
       {"0", "-1", "l.txt", "0", "r.txt", "1"},
       {{"l.txt", x32 + "b\n" + x32 + "a\n"}, {"r.txt", ""}},
       2,
       {"l.txt:2: is not in sorted order: \"" + x32 + "\"... after \"" + x32 +
            "\"...",
        "in key field 1 the keys first differ at offset 32: \"a\" after \"b\"",
        "to sort the file into this order: sidesort 0 -1 l.txt l.txt"},
       {"l.txt:2: キーの順に並んでいません: \"" + x32 + "\"... が \"" + x32 +
            "\"... の後にあります",
        "キー項目 1 の中で、キーは 32 番目のバイトから異なります: \"a\" が "
        "\"b\" の後にあります",
        "このファイルをこの順に並べ替えるには: sidesort 0 -1 l.txt l.txt"}},
      {"a duplicate, which no sort mends",
       "sidecmp",
       {"0", "1", "l.txt", "r.txt"},
       {{"l.txt", "a\na\n"}, {"r.txt", ""}},
       2,
       {"l.txt:2: duplicate key \"a\"",
        "sidecmp needs each key once in a file; sidepick allows repeated "
        "keys"},
       {"l.txt:2: キーが重複しています: \"a\"",
        "sidecmp ではキーの重複は許されません。sidepick ではキーの重複が許さ"
        "れます"}},
      {"a lenient number and a short line",
       "sidecmp",
       {"4", "+1", "l.txt", "r.txt"},
       {{"l.txt", "x\n"}, {"r.txt", "y\n"}},
       2,
       {"key_length \"+1\" read as 1",
        "l.txt:1: key field 1 (start 4, length 1) begins beyond the end of "
        "the line (1 byte)"},
       {"key_length \"+1\" を 1 として読みました",
        "l.txt:1: キー項目 1 (開始位置 4、長さ 1) が行の終わりより後から始まり"
        "ます (行は 1 バイト)"}},
      {"a missing file: the system's words, or the catalogue's in Japanese",
       "sidecmp",
       {"0", "1", "l.txt", "r.txt"},
       {{"l.txt", "x\n"}},
       2,
       {"r.txt: No such file or directory"},
       {"r.txt: そのようなファイルやディレクトリはありません"}},
      {"numbers of several fields",
       "sidepick",
       {"0", "3", "x", "1", "l.txt", "0", "", "r.txt", "1"},
       {{"l.txt", ""}, {"r.txt", ""}},
       0,
       {"key_start_l (key field 2) \"x\" read as 0",
        "key_start_r (key field 2) \"\" read as 0"},
       {"key_start_l (キー項目 2) \"x\" を 0 として読みました",
        "key_start_r (キー項目 2) \"\" を 0 として読みました"}},
  };
  const struct {
    const char* locale;
    bool japanese, shift_jis;
  } locales[] = {
      {"C", false, false},
      {"en_US.UTF-8", false, false},
      {"ja_JP.UTF-8", true, false},
      {"ja_JP.SJIS", true, true},
  };
  for (const Expected& run : runs) {
    for (const auto& l : locales) {
      SCOPED_TRACE(std::string(run.name) + " in " + l.locale);
      ScopedLocale set(l.locale, "", "", "");
      TempDir dir;
      for (const auto& [name, content] : run.files) {
        test::write_file(dir / name, content);
      }
      Result r = run_in_locale(run.program, run.args, dir);
      EXPECT_EQ(run.status, r.status);
      std::string want =
          lines(run.program, l.japanese ? run.japanese : run.english);
      EXPECT_EQ(l.shift_jis ? to_shift_jis(want) : want, r.err);
    }
  }
}

// Windows goes by the user's UI language; outside a console Japanese comes
// in the ANSI code page, as the help does, the name with it. Wine takes
// both from the locale.
TEST(Messages, JapaneseOnWindows) {
  if (!g_windows) GTEST_SKIP() << "needs --windows";
  ScopedLocale japanese("ja_JP.UTF-8", "", "", "");
  TempDir dir;
  test::write_file(dir / "l.txt", "2 x\n1 y\n");
  test::write_file(dir / "r.txt", "");
  Result r = run_in_locale("sidecmp", {"0", "1", "l.txt", "r.txt", "2"}, dir);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(to_shift_jis(with_line_ends(
                "sidecmp: l.txt:2: キーの順に並んでいません: \"1\" が \"2\" "
                "の後にあります\nsidecmp: このファイルをこの順に並べ替えるに"
                "は: sidesort 0 1 \"l.txt\" \"l.txt\"\n")),
            r.err);
}

// A name is escaped by the bytes the terminal reads: in UTF-8, C1 controls
// (C2 80 to C2 9F) and stray bytes 0x80-0x9F; in Shift_JIS those bytes lead
// a character, which is shown whole. C0 and DEL always.
TEST(Messages, NamesCannotSteerTheTerminal) {
  if (g_windows) GTEST_SKIP() << "names are UTF-8 on Windows";
  const struct {
    std::string name, locale, shown, word;
  } cases[] = {
      {"a\xc2\x9b"
       "1m",
       "C.UTF-8", "'a'$'\\302\\233''1m'", "'a'$'\\302\\233''1m'"},
      {"a\xc2\x9b"
       "1m",
       "C", "'a'$'\\302\\233''1m'", "'a'$'\\302\\233''1m'"},
      {"\xe8\xa1\x8c.txt", "C.UTF-8", "\xe8\xa1\x8c.txt", "'\xe8\xa1\x8c.txt'"},
      {"\x9b"
       "1m",
       "C.UTF-8", "$'\\233''1m'", "$'\\233''1m'"},
      // 0x95 0x9B is a valid pair in Shift_JIS.
      {"\x95\x9b.txt", "ja_JP.SJIS", "\x95\x9b.txt", "'\x95\x9b.txt'"},
      {"\x95\x9b.txt", "C.UTF-8", "$'\\225\\233''.txt'", "$'\\225\\233''.txt'"},
      // A stray byte shows as it is, but the command escapes it.
      {"x\xffy", "C.UTF-8", "x\xffy", "'x'$'\\377''y'"},
      {"a\x1b[2J", "ja_JP.SJIS", "'a'$'\\033''[2J'", "'a'$'\\033''[2J'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.shown);
    ScopedLocale set(c.locale.c_str(), "", "", "");
    TempDir dir;
    test::write_file(dir / c.name, "2 x\n1 y\n");
    test::write_file(dir / "r.txt", "");
    Result r = run_in_locale("sidecmp", {"0", "1", c.name, "r.txt", "2"}, dir);
    EXPECT_EQ(2, r.status);
    std::string command = "sidesort 0 1 " + c.word + " " + c.word + "\n";
    std::string want =
        c.locale == "ja_JP.SJIS"
            ? to_shift_jis("sidecmp: ") + c.shown +
                  to_shift_jis(
                      ":2: キーの順に並んでいません: \"1\" が \"2\" "
                      "の後にあります\nsidecmp: このファイルをこの順"
                      "に並べ替えるには: ") +
                  command
            : "sidecmp: " + c.shown +
                  ":2: is not in sorted order: \"1\" after \"2\"\n"
                  "sidecmp: to sort the file into this order: " +
                  command;
    EXPECT_EQ(want, r.err);
  }
}

}  // namespace
