// The mistakes a new user makes, each with the message that names the fix,
// in English and in Japanese: standard error line by line, and the status,
// which the message never changes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

struct Mistake {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;
  int status;
  /// Standard error in English, then in Japanese (UTF-8), line by line.
  std::vector<std::string> english, japanese;
};

const std::pair<std::string, std::string> kA = {"a.txt", "001 a\n002 b\n"};
const std::pair<std::string, std::string> kB = {"b.txt", "001 a\n003 c\n"};

const char kCmpUsage[] =
    "Usage: sidecmp [options] (key_start key_length)+ input_file_l "
    "input_file_r [mode]";
const char kPickUsage[] =
    "Usage: sidepick [options] (key_start_l key_length)+ input_file_l "
    "(key_start_r)+ input_file_r mode";

const std::vector<Mistake>& mistakes() {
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
       {"3 numbers before input_file_l and 3 before input_file_r: sidepick "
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
      {"an odd count of numbers before sidecmp's files",
       "sidecmp",
       {"0", "3", "4", "a.txt", "b.txt", "1"},
       {kA, kB},
       2,
       {"3 numbers before input_file_l: sidecmp takes a key_start and a "
        "key_length for each key field",
        kCmpUsage},
       {"input_file_l の前に数が 3 個あります: sidecmp ではキー項目ごとに "
        "key_start と key_length を指定します",
        kCmpUsage}},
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

std::string lines(const char* program, const std::vector<std::string>& text) {
  std::string all;
  for (const std::string& line : text) {
    all += std::string(program) + ": " + line + "\n";
  }
  return with_line_ends(all);
}

// By the locale's name on Linux; under Wine, whose UI language follows
// LC_ALL, Japanese outside a console comes in the ANSI code page.
TEST(Mistakes, NameTheFixInBothLanguages) {
  const struct {
    const char* locale;
    bool japanese;
  } locales[] = {{"C", false}, {"ja_JP.UTF-8", true}};
  for (const Mistake& m : mistakes()) {
    if (g_sidesort.empty() && std::string(m.program) == "sidesort") continue;
    for (const auto& l : locales) {
      SCOPED_TRACE(std::string(m.name) + " in " + l.locale);
      ScopedLocale set(l.locale, "", "", "");
      TempDir dir;
      for (const auto& [name, content] : m.files) {
        test::write_file(dir / name, content);
      }
      Result r = run_in_locale(m.program, m.args, dir);
      EXPECT_EQ(m.status, r.status);
      std::string want = lines(m.program, l.japanese ? m.japanese : m.english);
      EXPECT_EQ(g_windows && l.japanese ? to_shift_jis(want) : want, r.err);
    }
  }
}

}  // namespace
