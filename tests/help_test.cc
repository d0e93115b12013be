// --help, -h and --version, the language and character set of the help
// text, the help that too few operands print, which scripts may capture,
// and what a terminal shows.
#include "keyed/help.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "keyed/platform.h"

namespace {

using namespace end_to_end;
using test::Result;
using test::TempDir;

const char* const kPrograms[] = {"sidecmp", "sidepick"};

// The help in English, as --help prints it where the locale says nothing.
std::string english_help(const char* program) {
  ScopedLocale english("", "", "", "");
  TempDir dir;
  return run_in_locale(program, {"--help"}, dir).out;
}

bool locale_installed(const char* name) {
  locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

bool is_ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Asked for, the help comes with status 0 in the language of the locale:
// the first set of LC_ALL, LC_MESSAGES and LANG says the language, and
// LC_ALL, LC_CTYPE and LANG the character set. Judged by name, so that
// locales that are not installed count too.
TEST(Help, AskedForInTheUsersLanguage) {
  if (g_windows) GTEST_SKIP() << "Windows goes by its UI language";
  const struct {
    const char* name;
    const char *lc_all, *lc_messages, *lc_ctype, *lang;
    HelpText text;
  } cases[] = {
      {"no locale", "", "", "", "", HelpText::kEnglish},
      {"C", "", "", "", "C", HelpText::kEnglish},
      {"Japanese in UTF-8", "", "", "", "ja_JP.UTF-8", HelpText::kUtf8},
      {"Japanese in Shift_JIS", "", "", "", "ja_JP.SJIS", HelpText::kShiftJis},
      {"LC_ALL first", "C.UTF-8", "ja_JP.UTF-8", "", "ja_JP.UTF-8",
       HelpText::kEnglish},
      {"LC_MESSAGES before LANG", "", "ja_JP.UTF-8", "", "C", HelpText::kUtf8},
      {"LC_CTYPE says the codeset", "", "ja_JP.UTF-8", "ja_JP.SJIS", "C",
       HelpText::kShiftJis},
      {"Japanese without a codeset", "", "", "", "ja_JP", HelpText::kUtf8},
      {"Japanese in EUC-JP", "", "", "", "ja_JP.eucJP", HelpText::kEnglish},
      {"a language that begins with ja", "", "", "", "jazz",
       HelpText::kEnglish},
  };
  for (const char* program : kPrograms) {
    for (const char* ask : {"--help", "-h"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(program) + " " + ask + ", " + c.name);
        std::string want =
            c.text == HelpText::kUtf8       ? help_text_utf8(program, true)
            : c.text == HelpText::kShiftJis ? help_text(program, true)
                                            : "";
        ScopedLocale locale(c.lc_all, c.lc_messages, c.lc_ctype, c.lang);
        TempDir dir;
        Result r = run_in_locale(program, {ask}, dir);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        if (c.text == HelpText::kEnglish) {
          EXPECT_TRUE(is_ascii(r.out)) << r.out;
          EXPECT_EQ(0u, r.out.rfind("\nUsage: " + std::string(program), 0));
        } else {
          EXPECT_EQ(want, r.out);
        }
      }
    }
  }
}

// Windows goes by the user's UI language, and writes Japanese outside a
// console in the ANSI code page; Wine takes both from the locale.
TEST(Help, AskedForOnWindows) {
  if (!g_windows) GTEST_SKIP() << "needs --windows";
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    {
      ScopedLocale english("C", "", "", "");
      TempDir dir;
      Result r = run_in_locale(program, {"-h"}, dir);
      EXPECT_EQ(0, r.status);
      EXPECT_TRUE(is_ascii(r.out)) << r.out;
      EXPECT_EQ(0u, r.out.rfind("\r\nUsage: " + std::string(program), 0));
    }
    ScopedLocale japanese("ja_JP.UTF-8", "", "", "");
    TempDir dir;
    Result r = run_in_locale(program, {"--help"}, dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(with_line_ends(help_text(program, true)), r.out);
  }
}

// Too few operands, redirected: the Shift_JIS bytes and status 1 whatever
// the locale, as scripts have always captured them. --help among other
// operands is one of them.
TEST(Help, BareHelpRedirectedStaysShiftJis) {
  for (const char* locale : {"C", "ja_JP.UTF-8"}) {
    ScopedLocale set("", "", "", locale);
    for (const auto& [program, args] :
         std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"sidecmp", {}},
             {"sidecmp", {"--help", "x"}},
             {"sidepick", {"-h", "0", "3"}}}) {
      SCOPED_TRACE(std::string(program) + " in " + locale);
      TempDir dir;
      Result r = run_in_locale(program, args, dir);
      EXPECT_EQ(with_line_ends(help_text(program)), r.out);
      EXPECT_EQ(1, r.status);
    }
  }
}

// Too few operands: the help text and status 1, at every count short of
// the first that runs.
TEST(BothPrograms, HelpText) {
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

// "--version" counts only as the only operand; anywhere else it is what it
// was before: a file name, or one operand too few.
TEST(Version, OnlyAsTheOnlyOperand) {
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

// At a terminal the help, bare or asked for, is in the user's language and
// the terminal's character set (a Windows console takes wide characters).
TEST(Help, OnATerminal) {
  for (const char* program : kPrograms) {
    std::string english = english_help(program);
    // The bare help in English: the asked one without its options.
    std::string bare_english =
        english.substr(0, english.find(g_line_end + g_line_end + "Options") +
                              g_line_end.size());
    for (bool asked : {false, true}) {
      const struct {
        const char* locale;
        std::string out;
        bool windows_too;
      } cases[] = {
          {"C", asked ? english : bare_english, true},
          {"C.UTF-8", asked ? english : bare_english, true},
          // Wine shows a console through the Unix locale, when it is there.
          {"ja_JP.UTF-8", with_line_ends(help_text_utf8(program, asked)),
           locale_installed("ja_JP.UTF-8")},
          {"ja_JP.SJIS", with_line_ends(help_text(program, asked)), false},
      };
      for (const auto& c : cases) {
        if (g_windows && !c.windows_too) continue;
        SCOPED_TRACE(std::string(program) + " in " + c.locale +
                     (asked ? ", asked" : ", bare"));
        TempDir dir;
        Result r = run_on_terminal(program,
                                   asked ? std::vector<std::string>{"--help"}
                                         : std::vector<std::string>{},
                                   c.locale, dir);
        EXPECT_EQ(c.out, g_windows ? without_terminal_controls(r.out) : r.out);
        EXPECT_EQ(asked ? 0 : 1, r.status);
      }
    }
  }
}

// Too few operands with standard output redirected and standard error on a
// terminal: the help goes where it always went, and one line on the
// terminal says so, in the user's language. Asked for, it says nothing.
TEST(Help, WhereItWentSaidOnTheTerminal) {
  if (g_windows) GTEST_SKIP() << "Wine shows no console on a pseudo-terminal";
  const struct {
    const char* locale;
    const char* note;
    bool shift_jis;
  } cases[] = {
      {"C", ": the help went to standard output; to read it: ", false},
      {"ja_JP.UTF-8",
       ": \u30d8\u30eb\u30d7\u306f\u6a19\u6e96\u51fa\u529b\u306b\u66f8"
       "\u304d\u51fa\u3057\u307e\u3057\u305f\u3002\u8aad\u3080\u306b"
       "\u306f: ",
       false},
      {"ja_JP.SJIS",
       ": \u30d8\u30eb\u30d7\u306f\u6a19\u6e96\u51fa\u529b\u306b\u66f8"
       "\u304d\u51fa\u3057\u307e\u3057\u305f\u3002\u8aad\u3080\u306b"
       "\u306f: ",
       true},
  };
  for (const char* program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + " in " + c.locale);
      std::string note = program + std::string(c.note) + program + " --help\n";
      TempDir dir;
      Result bare = run_with_stderr_on_terminal(program, {"0"}, c.locale, dir);
      EXPECT_EQ(help_text(program), bare.out);
      EXPECT_EQ(1, bare.status);
      EXPECT_EQ(c.shift_jis ? to_shift_jis(note) : note, bare.err);
      Result asked =
          run_with_stderr_on_terminal(program, {"--help"}, c.locale, dir);
      EXPECT_EQ(0, asked.status);
      EXPECT_EQ("", asked.err);
    }
  }
}

// Messages that name a file show its name as given on a terminal too.
TEST(Terminal, Messages) {
  TempDir dir;
  Result r = run_on_terminal("sidecmp", {"0", "3", "\u0436.txt", "r.txt"},
                             "C.UTF-8", dir);
  EXPECT_EQ(with_line_ends("sidecmp: \u0436.txt: No such file or directory\n"
                           "sidecmp: r.txt: No such file or directory\n"),
            g_windows ? without_terminal_controls(r.out) : r.out);
  EXPECT_EQ(2, r.status);
}

// The English help says what the Japanese says, line for line: the same
// usage, modes and markers, example operands and blank lines; and what the
// Japanese leaves to the reader.
TEST(Help, EnglishHasTheShapeOfTheJapanese) {
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    std::vector<std::string> english = lines_of(english_help(program));
    std::vector<std::string> japanese = lines_of(help_text_utf8(program, true));
    ASSERT_EQ(japanese.size(), english.size());
    for (size_t i = 0; i < japanese.size(); ++i) {
      const std::string& ja = japanese[i];
      const std::string& en = english[i];
      SCOPED_TRACE(ja);
      EXPECT_TRUE(is_ascii(en)) << en;
      EXPECT_EQ(ja.empty(), en.empty()) << en;
      if (is_ascii(ja)) {
        EXPECT_EQ(ja, en);
      } else if (ja.size() > 2 && ja[1] == ':') {
        // A mode line: its number, and its marker in sidecmp.
        size_t head = ja.find("-> ");
        head = head == std::string::npos ? 2 : head + 3;
        EXPECT_EQ(ja.substr(0, head), en.substr(0, head)) << en;
      }
    }
    std::string text = english_help(program);
    EXPECT_NE(std::string::npos, text.find("bytes, counted from 0")) << text;
    if (std::string(program) == "sidecmp") {
      EXPECT_NE(std::string::npos, text.find("mode -1")) << text;
    }
  }
}

}  // namespace
