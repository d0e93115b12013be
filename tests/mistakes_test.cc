// The mistakes a new user makes, each with the message that names the fix,
// in English and in Japanese: standard error line by line, and the status,
// which the message never changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

// Runs the three programs on small inputs, each with one typical misuse, and compares the exit
// status and the whole of standard error with a table. A row holds a command line, the files it
// reads and the text expected in both languages. The test takes each row once per locale: it sets
// the locale, makes a fresh directory, writes the files or feeds the first through a FIFO, runs
// the program and builds the expected text from the row's lines. Standard output is not compared,
// so a row says nothing about it.
struct Mistake {
  const char* name;
  const char* program;
  // The operands and options after the program's name. Files are named without a directory, since
  // the run is given the temporary directory, and the messages repeat those bare names.
  std::vector<std::string> args;
  // Name and content of each input. Order matters in a row with fifo set: the piped file must come
  // first, because run_on_fifo takes files[0] and the test writes the rest. The list may be empty,
  // as in the row on a missing file and a folder.
  std::vector<std::pair<std::string, std::string>> files;
  // One value for both languages. The rows expect 0 where the run goes on after a warning, 1 where
  // sidesort -c finds the order broken, and 2 for a refused command line or input.
  int status;
  /// Standard error in English, then in Japanese (UTF-8), line by line.
  std::vector<std::string> english, japanese;
  /// The first file comes through a FIFO, as from a pipe.
  bool fifo = false;
};

// Sorted on the key 0 3 ("001", "002"), as kB is ("001", "003"). A row can therefore use either as
// the faultless side, and the messages come from its other file or its operands alone.
const std::pair<std::string, std::string> kA = {"a.txt", "001 a\n002 b\n"};
const std::pair<std::string, std::string> kB = {"b.txt", "001 a\n003 c\n"};

// Expected as the line after the message where the operands or options are refused with status 2.
// The Japanese lists hold the same English text. A mode that selects nothing is accepted with
// status 0 and brings no usage line.
const char kCmpUsage[] =
    "Usage: sidecmp [options] (key_start key_length)+ input_file_l "
    "input_file_r [mode]";
// The left key is pairs, the right key starts only: in 0 3 a.txt 0 b.txt 1 the length 3 serves
// both files and the last 1 is the mode. The mode stands without brackets because leaving it out
// is an error here, while sidecmp runs without one.
const char kPickUsage[] =
    "Usage: sidepick [options] (key_start_l key_length)+ input_file_l "
    "(key_start_r)+ input_file_r mode";

// The command that sorts |file| in place with these operands, as the
// order messages give it.
std::string sort_line(const std::string& operands, const std::string& file) {
  // Nothing inside the name is escaped, so a row that calls this needs a file name that a shell
  // takes as it stands, such as h.txt or --header=1. A name with a blank would need its quoted
  // form in the expected text.
  std::string word = g_windows ? "\"" + file + "\"" : file;
  // The name appears twice because input and output are the same file. Options travel in
  // |operands|: "--header=1 0 3" with h.txt gives "sidesort --header=1 0 3 h.txt h.txt".
  return "sidesort " + operands + " " + word + " " + word;
}

// Some rows come in pairs that fix which hint is given. With key 1 6 8 3, "A10001 TKY x" gives
// "10001 " and "KY ", which sorts before the "SK " above it; with each start 1 less the fields are
// "A10001" and "TKY", after "OSK", so the shift is named. In n.txt the key 2 8 has Adams after
// Smith, and starting at 1 only puts a blank before both names, so the sort is named instead.
const std::vector<Mistake>& mistakes() {
  // Built once, at the first call, which comes from the test's body, when kA and kB are already
  // constructed. sort_line reads g_windows during that build, so the value it has then stays in
  // the expected commands.
  static const std::vector<Mistake> all = {
      {"a mode outside sidecmp's list",
       "sidecmp",
       {"0", "3", "a.txt", "b.txt", "4"},
       {kA, kB},
       0,
       {"mode 4 selects nothing: the modes are 0 to 3, or none for all"},
       {"mode 4 では何も出力しません: mode は 0 から 3 で、指定しなければすべ"
        "てです"}},
      {"sidecmp's mode 0 given to sidepick",
       "sidepick",
       {"0", "3", "a.txt", "0", "b.txt", "0"},
       {kA, kB},
       0,
       {"mode 0 selects nothing: the modes are 1 and 2"},
       {"mode 0 では何も出力しません: mode は 1 と 2 です"}},
      {"a mode word, read as 0",
       "sidecmp",
       {"0", "3", "a.txt", "b.txt", "changed"},
       {kA, kB},
       0,
       {"mode \"changed\" read as 0",
        "mode 0 prints the lines only in the left file"},
       {"mode \"changed\" を 0 として読みました",
        "mode 0 は左のみに存在する行を出力します"}},
      {"sidepick's right key as pairs",
       "sidepick",
       {"0", "1", "1", "1", "2", "1", "a.txt", "0", "1", "1", "1", "2", "1",
        "b.txt", "1"},
       {kA, kB},
       2,
       {"input_file_r's key is one key_start_r for each key field, not pairs: "
        "the lengths are the left key's",
        kPickUsage},
       {"input_file_r のキーはキー項目ごとに key_start_r を 1 つずつ指定します "
        "(組ではありません)。長さは左のキーと同じです",
        kPickUsage}},
      {"sidepick's left key as starts only",
       "sidepick",
       {"0", "1", "2", "a.txt", "0", "1", "2", "b.txt", "1"},
       {kA, kB},
       2,
       {"numbers before input_file_l: 3, before input_file_r: 3; sidepick "
        "takes a key_start_l and a key_length for each key field, then one "
        "key_start_r for each",
        kPickUsage},
       {"input_file_l の前に数が 3 個、input_file_r の前に 3 個あります: "
        "sidepick ではキー項目ごとに key_start_l と key_length を指定し、その"
        "後にキー項目ごとに key_start_r を 1 つずつ指定します",
        kPickUsage}},
      {"sidepick's mode left out",
       "sidepick",
       {"0", "3", "4", "1", "a.txt", "0", "4", "b.txt"},
       {kA, kB},
       2,
       {"the mode is missing: sidepick takes it last, after input_file_r (1 "
        "or 2)",
        kPickUsage},
       {"mode がありません: sidepick では input_file_r の後に最後に指定します "
        "(1 か 2)",
        kPickUsage}},
      {"an option after the operands",
       "sidepick",
       {"0", "3", "a.txt", "0", "b.txt", "1", "--header=1"},
       {kA, kB},
       2,
       {"options go before the operands: \"--header=1\"", kPickUsage},
       {"オプションはオペランドより前に指定します: \"--header=1\"",
        kPickUsage}},
      {"an option sidepick does not have",
       "sidepick",
       {"-x", "22,10", "0", "3", "a.txt", "0", "b.txt", "1"},
       {kA, kB},
       2,
       {"unknown option \"-x\"", kPickUsage},
       {"不明なオプションです: \"-x\"", kPickUsage}},
      {"an option sidepick does not have, after the operands",
       "sidepick",
       {"0", "3", "a.txt", "0", "b.txt", "1", "-x", "22,10"},
       {kA, kB},
       2,
       {"unknown option \"-x\"", kPickUsage},
       {"不明なオプションです: \"-x\"", kPickUsage}},
      {"an odd count of numbers before sidecmp's files",
       "sidecmp",
       {"0", "3", "4", "a.txt", "b.txt", "1"},
       {kA, kB},
       2,
       {"numbers before input_file_l: 3, an odd count; sidecmp takes a "
        "key_start and a key_length for each key field",
        kCmpUsage},
       {"input_file_l の前に数が 3 個あります: sidecmp ではキー項目ごとに "
        "key_start と key_length を指定します",
        kCmpUsage}},
      {"a forgotten header record",
       "sidecmp",
       {"0", "3", "h.txt", "b.txt", "3"},
       {{"h.txt", "HDR 20261201\n001 a\n002 b\n"}, kB},
       2,
       {"h.txt:2: is not in sorted order: \"001\" after \"HDR\"",
        "h.txt:1 may be a header record: --header=1 leaves it out",
        "to sort the file into this order: " +
            sort_line("--header=1 0 3", "h.txt")},
       {"h.txt:2: キーの順に並んでいません: \"001\" が \"HDR\" の後にあります",
        "h.txt:1 はヘッダーのレコードかもしれません: --header=1 で除けます",
        "このファイルをこの順に並べ替えるには: " +
            sort_line("--header=1 0 3", "h.txt")}},
      {"a forgotten trailer record, after a header left out",
       "sidepick",
       {"--header=1", "0", "3", "a.txt", "0", "t.txt", "1"},
       {kA, {"t.txt", "H\n001 a\n003 c\n+0 2\n"}},
       2,
       {"t.txt:4: is not in sorted order: \"+0 \" after \"003\"",
        "t.txt:4 may be a trailer record: --trailer=1 leaves it out",
        "to sort the file into this order: " +
            sort_line("--header=1 --trailer=1 0 3", "t.txt")},
       {"t.txt:4: キーの順に並んでいません: \"+0 \" が \"003\" の後にあります",
        "t.txt:4 はトレーラーのレコードかもしれません: --trailer=1 で除けます",
        "このファイルをこの順に並べ替えるには: " +
            sort_line("--header=1 --trailer=1 0 3", "t.txt")}},
      {"positions counted from 1: the key shifted, no sort",
       "sidecmp",
       {"1", "6", "8", "3", "s.txt", "r.txt", "3"},
       {{"s.txt", "A10001 OSK x\nA10001 TKY x\n"}, {"r.txt", "A10001 OSK y\n"}},
       2,
       {"s.txt:2: is not in sorted order: \"10001 \" \"KY \" after "
        "\"10001 \" \"SK \"",
        "key positions count from 0: with each start 1 less, the key is 0 6 7 "
        "3"},
       {"s.txt:2: キーの順に並んでいません: \"10001 \" \"KY \" が \"10001 "
        "\" \"SK \" の後にあります",
        "キーの位置は 0 から数えます: 各開始位置を 1 小さくすると、キーは 0 6 "
        "7 3 です"}},
      {"a file sorted by a column before the key: the sort, not a shift",
       "sidecmp",
       {"2", "8", "n.txt", "n.txt", "3"},
       {{"n.txt", "A Smith    1\nB Adams    2\n"}},
       2,
       {"n.txt:2: is not in sorted order: \"Adams   \" after \"Smith   \"",
        "to sort the file into this order: " + sort_line("2 8", "n.txt"),
        "n.txt:2: is not in sorted order: \"Adams   \" after \"Smith   \"",
        "to sort the file into this order: " + sort_line("2 8", "n.txt")},
       {"n.txt:2: キーの順に並んでいません: \"Adams   \" が \"Smith   \" "
        "の後にあります",
        "このファイルをこの順に並べ替えるには: " + sort_line("2 8", "n.txt"),
        "n.txt:2: キーの順に並んでいません: \"Adams   \" が \"Smith   \" "
        "の後にあります",
        "このファイルをこの順に並べ替えるには: " + sort_line("2 8", "n.txt")}},
      {"numbers right-aligned out of order: no header record",
       "sidepick",
       {"0", "4", "a.txt", "0", "r.txt", "1"},
       {kA, {"r.txt", " 100 x\n  50 y\n"}},
       2,
       {"r.txt:2: is not in sorted order: \"  50\" after \" 100\"",
        "to sort the file into this order: " + sort_line("0 4", "r.txt")},
       {"r.txt:2: キーの順に並んでいません: \"  50\" が \" 100\" "
        "の後にあります",
        "このファイルをこの順に並べ替えるには: " + sort_line("0 4", "r.txt")}},
      {"a file named like an option: the command ends the options first",
       "sidecmp",
       {"0", "3", "a.txt", "--header=1", "1"},
       {kA, {"--header=1", "HDR 20261201\n001 a\n"}},
       2,
       {"--header=1:2: is not in sorted order: \"001\" after \"HDR\"",
        "--header=1:1 may be a header record: --header=1 leaves it out",
        "to sort the file into this order: " +
            sort_line("--header=1 -- 0 3", "--header=1")},
       {"--header=1:2: キーの順に並んでいません: \"001\" が \"HDR\" "
        "の後にあります",
        "--header=1:1 はヘッダーのレコードかもしれません: --header=1 で除けま"
        "す",
        "このファイルをこの順に並べ替えるには: " +
            sort_line("--header=1 -- 0 3", "--header=1")}},
      {"positions counted from 1 in sidepick's right key, at the line's end",
       "sidepick",
       {"0", "6", "7", "3", "a.txt", "4", "11", "r.txt", "2"},
       {{"a.txt", "A10001 OSK\n"}, {"r.txt", "xx A10001 OSK\nxx A10001 TKY\n"}},
       2,
       {"r.txt:2: is not in sorted order: \"10001 \" \"KY\" after \"10001 "
        "\" \"SK\"",
        "key positions count from 0: with each start 1 less, the key is 3 10"},
       {"r.txt:2: キーの順に並んでいません: \"10001 \" \"KY\" が \"10001 \" "
        "\"SK\" の後にあります",
        "キーの位置は 0 から数えます: 各開始位置を 1 小さくすると、キーは 3 "
        "10 です"}},
      {"a file named twice and too short for its header: one message",
       "sidecmp",
       {"--header=5", "0", "3", "a.txt", "a.txt"},
       {kA},
       2,
       {"a.txt: 2 lines, fewer than the 5 header and 0 trailer lines"},
       {"a.txt: 行は 2 行で、ヘッダー 5 行とトレーラー 0 行の合計より少なくなっ"
        "ています"}},
      {"sidesort without --header and --trailer: both named, the sort done",
       "sidesort",
       {"0", "3", "u.txt", "out.txt"},
       {{"u.txt", "HDR 20261201\n003 c\n001 a\n002 b\nT3\n"}},
       0,
       {"u.txt:1 is 12 bytes, the lines after it 5: if it is a header record, "
        "--header=1 keeps it in place",
        "u.txt:5 is 2 bytes, the lines before it 5: if it is a trailer record, "
        "--trailer=1 keeps it in place"},
       {"u.txt:1 は 12 バイトで、その後の行は 5 バイトです: ヘッダーのレコード"
        "なら --header=1 でその位置に残せます",
        "u.txt:5 は 2 バイトで、その前の行は 5 バイトです: トレーラーのレコード"
        "なら --trailer=1 でその位置に残せます"}},
      {"sidesort: a trailer whose key differs from the data's by a blank",
       "sidesort",
       {"--header=1", "0", "8", "t.txt", "out.txt"},
       {{"t.txt",
         "H 2026-12\n" +
             std::string("AC000108 x\nAC000101 x\nAC000107 x\nAC000102 x\n"
                         "AC000106 x\nAC000103 x\nAC000105 x\nAC000104 x\n") +
             "T 00000008 000800\n"}},
       0,
       {"t.txt:10 is 17 bytes, the lines before it 10: if it is a trailer "
        "record, --trailer=1 keeps it in place"},
       {"t.txt:10 は 17 バイトで、その前の行は 10 バイトです: トレーラーのレコ"
        "ードなら --trailer=1 でその位置に残せます"}},
      {"sidesort: a key beyond every line is no header or trailer",
       "sidesort",
       {"5", "3", "k.txt"},
       {{"k.txt", "ab\ncd\nef\n"}},
       2,
       {"k.txt:1: key field 1 (start 5, length 3) begins beyond the end of the "
        "line (2 bytes)"},
       {"k.txt:1: キー項目 1 (開始位置 5、長さ 3) "
        "が行の終わりより後から始まりま"
        "す (行は 2 バイト)"}},
      {"sidesort -c on a file with its header record",
       "sidesort",
       {"-c", "0", "3", "h.txt"},
       {{"h.txt", "HDR 20261201\n001 a\n002 b\n"}},
       1,
       {"h.txt:2: is not in sorted order: \"001\" after \"HDR\"",
        "h.txt:1 may be a header record: --header=1 leaves it out",
        "to sort the file into this order: " +
            sort_line("--header=1 0 3", "h.txt")},
       {"h.txt:2: キーの順に並んでいません: \"001\" が \"HDR\" の後にあります",
        "h.txt:1 はヘッダーのレコードかもしれません: --header=1 で除けます",
        "このファイルをこの順に並べ替えるには: " +
            sort_line("--header=1 0 3", "h.txt")}},
      {"sidesort: a first line too short for the key",
       "sidesort",
       {"2", "3", "v.txt"},
       {{"v.txt", "H\n003 c\n001 a\n"}},
       2,
       {"v.txt:1: key field 1 (start 2, length 3) begins beyond the end of the "
        "line (1 byte)",
        "v.txt:1 may be a header record: --header=1 keeps it in place"},
       {"v.txt:1: キー項目 1 (開始位置 2、長さ 3) "
        "が行の終わりより後から始まりま"
        "す (行は 1 バイト)",
        "v.txt:1 はヘッダーのレコードかもしれません: --header=1 でその位置に残"
        "せます"}},
      {"a missing file and a folder, in the catalogue's words in Japanese",
       "sidepick",
       {"0", "3", "nope.txt", "0", ".", "1"},
       {},
       2,
       {"nope.txt: No such file or directory", ".: Is a directory"},
       {"nope.txt: そのようなファイルやディレクトリはありません",
        ".: ディレクトリです"}},
      {"sidesort -c on a pipe: it sorts into a file",
       "sidesort",
       {"-c", "0", "3", "p"},
       {{"p", "002 b\n001 a\n"}},
       1,
       {"p:2: is not in sorted order: \"001\" after \"002\"",
        "to sort this input into a file in this order: sidesort 0 3 p "
        "sorted.txt"},
       {"p:2: キーの順に並んでいません: \"001\" が \"002\" の後にあります",
        "この入力をこの順に並べ替えてファイルに書くには: sidesort 0 3 p "
        "sorted.txt"},
       true},
      {"a merge on a pipe: it sorts as it reads",
       "sidecmp",
       {"0", "3", "p", "a.txt"},
       {{"p", "002 b\n001 a\n"}, kA},
       2,
       {"p:2: is not in sorted order: \"001\" after \"002\"",
        "to sort this input as it is read: run again with --sort"},
       {"p:2: キーの順に並んでいません: \"001\" が \"002\" の後にあります",
        "この入力を読みながら並べ替えるには: --sort を付けて実行し直します"},
       true},
      {"an option sidesort does not have",
       "sidesort",
       {"-q", "0", "3", "a.txt"},
       {kA},
       2,
       {"unknown option \"-q\"",
        "Usage: sidesort [options] (key_start key_length)+ input_file "
        "[output_file]"},
       {"不明なオプションです: \"-q\"",
        "Usage: sidesort [options] (key_start key_length)+ input_file "
        "[output_file]"}},
  };
  return all;
}

// Puts the program's name before every line, the usage line included, so a row lists bare
// messages: "unknown option \"-q\"" for sidesort becomes "sidesort: unknown option \"-q\"" and a
// line feed.
std::string lines(const char* program, const std::vector<std::string>& text) {
  std::string all;
  for (const std::string& line : text) {
    all += std::string(program) + ": " + line + "\n";
  }
  // The line ends are treated once, on the joined text, so the strings in a row must not carry one
  // of their own.
  return with_line_ends(all);
}

// |m| with its first file written into a FIFO as the program reads it.
Result run_on_fifo(const Mistake& m, const TempDir& dir) {
  // If the program ends before it has read everything, a write to the FIFO would raise SIGPIPE and
  // kill the whole test process. Ignored, the signal turns into a failed write that the check
  // below can report. Nothing here restores the old setting.
  signal(SIGPIPE, SIG_IGN);
  const auto& [name, content] = m.files[0];
  // The FIFO must exist before the program starts and looks for it. The checks in this function
  // are EXPECT, since ASSERT returns without a value and cannot be used where a Result is due.
  EXPECT_EQ(0, mkfifo((dir / name).c_str(), 0600));
  test::Launch how;
  // The caller sets a locale around this call and chooses the expected language by it, so the
  // launch must not replace it.
  how.keep_locale = true;
  // Started without waiting for its end: a program that opens a FIFO for reading blocks until a
  // writer opens it too, so a call that waited here would never reach the writer below.
  pid_t pid = test::start(command(m.program, m.args), dir, how);
  int fd = open_fifo_writer(dir / name);
  EXPECT_GE(fd, 0);
  // A failed open skips only the writing. The program is already running, so control must still
  // reach finish, which takes its pid.
  if (fd >= 0) {
    EXPECT_TRUE(write_all(fd, content));
    // Closing the only writing end is what gives the reader its end of input. Left open, a program
    // that reads on would wait for more while finish waits for the program.
    close(fd);
  }
  return test::finish(pid, dir);
}

// By the locale's name on Linux; under Wine, whose UI language follows
// LC_ALL, Japanese outside a console comes in the ANSI code page.
TEST(Mistakes, NameTheFixInBothLanguages) {
  // The locale to set and the list of expected lines that belongs to it; the two must agree.
  const struct {
    const char* locale;
    bool japanese;
  } locales[] = {{"C", false}, {"ja_JP.UTF-8", true}};
  for (const Mistake& m : mistakes()) {
    // Only runs of sidesort itself are left out when there is none to run. Rows of the other
    // programs whose hints mention a sidesort command stay, since that is only text to compare.
    // The std::string makes this a comparison of text, not of pointers.
    if (g_sidesort.empty() && std::string(m.program) == "sidesort") continue;
    // Windows has no FIFO to name.
    if (m.fifo && g_windows) continue;
    for (const auto& l : locales) {
      SCOPED_TRACE(std::string(m.name) + " in " + l.locale);
      // A named object, so that it lives until the end of this round and covers the run below; a
      // temporary would be gone at the semicolon.
      ScopedLocale set(l.locale, "", "", "");
      // New for each locale as well as each row: mkfifo fails on a name that exists, and an
      // out.txt written by the first run must not be there for the second.
      TempDir dir;
      // With a FIFO the first file is skipped, as a regular file of that name would make mkfifo
      // fail. In the row of the merge on a pipe, a.txt is written here and p is not.
      for (size_t i = m.fifo ? 1 : 0; i < m.files.size(); ++i) {
        test::write_file(dir / m.files[i].first, m.files[i].second);
      }
      Result r =
          m.fifo ? run_on_fifo(m, dir) : run_in_locale(m.program, m.args, dir);
      EXPECT_EQ(m.status, r.status);
      std::string want = lines(m.program, l.japanese ? m.japanese : m.english);
      // Equality of the whole text also catches a line too many or a repeated one: a.txt named
      // twice must bring one message, n.txt named twice its two lines twice. The conversion comes
      // last, after names and line ends are added, so the whole expected text is in one encoding.
      EXPECT_EQ(g_windows && l.japanese ? to_shift_jis(want) : want, r.err);
    }
  }
}

}  // namespace
