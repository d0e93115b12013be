/*
 * Decides whether a command line asks for help or the version, and prints either through the
 * caller's Output. The help goes out in two parts: the program's own lines, from a function passed
 * in, then optional option lines, for which the merges have print_merge_options. One choice of
 * language and encoding, made from the way help was reached, the terminal and the locale, holds
 * for both parts. The option text lies in parallel tables, one a form, so an index means the same
 * line in each of them. Write errors stay in the Output; the returned status tells only how the
 * help was reached.
 */
#include "help.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "byte_io.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "platform.h"

#ifndef SIDECMP_VERSION
// Stands in where the build defines no version, so that --version still prints a whole line.
#define SIDECMP_VERSION "unknown"
#endif

// argc counts the program's name, so 2 means exactly one operand: "--help" followed by a file name
// gives argc 3 and is no request.
bool is_help_request(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                       std::strcmp(argv[1], "-h") == 0);
}

// The help always goes to standard output, whatever |out| writes to.
int print_help(Output* out, HelpLines lines, bool asked, const Reporter* r,
               HelpLines options) {
  // From here on a null |options| means that nothing follows, whether none was given or too few
  // operands led here; both ways of writing below test the pointer alone.
  if (!asked) options = nullptr;
  int status = asked ? kExitOk : kExitUsage;
  // Asks about descriptor 1 itself, as |out| does not tell what it is connected to.
  bool terminal = platform_is_terminal(1);
  HelpText text = choose_help_text(asked, terminal, platform_user_locale());
  // A Windows console shows wide characters whatever its code page.
  if (kPlatformWindows && terminal) {
    // The console takes the text in one piece, so the same line functions first write into a
    // string through an Output of their own.
    std::string utf8;
    Output wide;
    output_open(&wide, string_sink(&utf8), false);
    // The string is handed on as UTF-8, so the Shift_JIS form must not get into it: kShiftJis
    // becomes kUtf8, which has the same Japanese lines, and kEnglish stays.
    HelpText shown = text == HelpText::kEnglish ? text : HelpText::kUtf8;
    lines(&wide, shown);
    if (options != nullptr) options(&wide, shown);
    // Closed before |utf8| is read, so that no line is still on its way to the string.
    output_close(&wide);
    // The text bypasses |out|, so what |out| still holds must be written first to keep the order;
    // where that fails, the text is not written at all.
    if (output_flush(out) &&
        !platform_write_text(1, utf8.data(), utf8.size())) {
      // |out| took no part in this write and cannot know that it failed. Noting it here lets
      // whoever checks |out| later find the error as after an ordinary write.
      out->failed = true;
      out->error = errno;
    }
    // No note on standard error is needed on this path: standard output is a terminal, so the help
    // was in sight.
    return status;
  }
  lines(out, text);
  if (options != nullptr) options(out, text);
  if (!asked && !terminal && platform_is_terminal(2)) {
    report_help_on_stdout(r);
  }
  return status;
}

namespace {

// The options of the merges, which --help lists after the help text. The
// Shift_JIS lines, byte for byte, with each line's Japanese in the comment
// above it; their UTF-8 twins; the English, line for line. The first three
// lines after the heading are sidecmp's alone.
const char* const kMergeOptionsShiftJis[] = {
    "",
    // オプション (オペランドより前に指定する)
    "\x83I\x83v\x83V\x83\x87\x83\x93 (\x83I\x83y\x83\x89\x83\x93\x83h\x82\xE6"
    "\x82\xE8\x91O\x82\xC9\x8Ew\x92\xE8\x82\xB7\x82\xE9)",
    "-x START,LENGTH, --exclude=START,LENGTH",
    // STARTバイト目からLENGTHバイトを差異の判定から除く(複数指定可)
    "  START\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7LENGTH\x83o\x83"
    "C\x83g\x82\xF0\x8D\xB7\x88\xD9\x82\xCC\x94\xBB\x92\xE8\x82\xA9\x82\xE7\x8F"
    "\x9C\x82\xAD(\x95\xA1\x90\x94\x8Ew\x92\xE8\x89\xC2)",
    "--header=N, --header=L,R",
    // 各ファイルの先頭N行(左はL行、右はR行)を比較も出力もしない
    "  \x8A"
    "e\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x90\xE6\x93\xAAN\x8Ds(\x8D\xB6\x82\xCDL\x8Ds\x81"
    "A\x89"
    "E\x82\xCDR\x8Ds)\x82\xF0\x94\xE4\x8Ar\x82\xE0\x8Fo\x97\xCD\x82\xE0\x82"
    "\xB5\x82\xC8\x82\xA2",
    "--trailer=N, --trailer=L,R",
    // 各ファイルの末尾N行(左はL行、右はR行)を比較も出力もしない
    "  \x8A"
    "e\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x96\x96\x94\xF6N\x8Ds(\x8D\xB6\x82\xCDL\x8Ds\x81"
    "A\x89"
    "E\x82\xCDR\x8Ds)\x82\xF0\x94\xE4\x8Ar\x82\xE0\x8Fo\x97\xCD\x82\xE0\x82"
    "\xB5\x82\xC8\x82\xA2",
};

// Index for index with the Shift_JIS table: 0 is the blank line that sets the options off, 1 the
// heading, then each option is followed by its description.
const char* const kMergeOptionsUtf8[] = {
    "",
    "オプション (オペランドより前に指定する)",
    "-x START,LENGTH, --exclude=START,LENGTH",
    "  STARTバイト目からLENGTHバイトを差異の判定から除く(複数指定可)",
    "--header=N, --header=L,R",
    "  各ファイルの先頭N行(左はL行、右はR行)を比較も出力もしない",
    "--trailer=N, --trailer=L,R",
    "  各ファイルの末尾N行(左はL行、右はR行)を比較も出力もしない",
};

// Adjacent literals join into one entry, so a long line may span several source lines; a comma
// inside it would split the entry and move all later ones by one.
const char* const kMergeOptionsEnglish[] = {
    "",
    "Options (before the operands)",
    "-x START,LENGTH, --exclude=START,LENGTH",
    "  LENGTH bytes from byte START are left out of same or different "
    "(may repeat)",
    "--header=N, --header=L,R",
    "  the first N lines of each file (L left, R right) are neither compared "
    "nor printed",
    "--trailer=N, --trailer=L,R",
    "  the last N lines of each file (L left, R right) are neither compared "
    "nor printed",
};

// The loops in print_merge_options take their length from the Shift_JIS table whichever table they
// read, so a shorter twin would be read past its end. Only the number of entries is checked here:
// a changed order has to be made alike in all three.
static_assert(std::size(kMergeOptionsUtf8) == std::size(kMergeOptionsShiftJis));
static_assert(std::size(kMergeOptionsEnglish) ==
              std::size(kMergeOptionsShiftJis));

// The options of the class files, the counts and the exit status: the
// Shift_JIS lines, their UTF-8 twins and the English, as above, and which
// program's each line is.
const char* const kClassOptionsShiftJis[] = {
    "--left-only=FILE, --right-only=FILE, --same=FILE, --different=FILE",
    // その区分の行をmodeと同じ形でFILEに出力する(標準出力にはmodeの区分のみ)
    "  "
    "\x82\xBB\x82\xCC\x8B\xE6\x95\xAA\x82\xCC\x8Ds\x82\xF0mode\x82\xC6\x93\xAF"
    "\x82\xB6\x8C`\x82\xC5"
    "FILE\x82\xC9\x8Fo\x97\xCD\x82\xB7\x82\xE9("
    "\x95W\x8F\x80\x8Fo\x97\xCD\x82\xC9\x82\xCDmode\x82\xCC\x8B\xE6\x95\xAA\x82"
    "\xCC\x82\xDD)",
    "--absent=FILE, --present=FILE",
    // mode 1 (absent) と mode 2 (present) の行をそれぞれFILEに出力する
    "  mode 1 (absent) \x82\xC6 mode 2 (present) "
    "\x82\xCC\x8Ds\x82\xF0\x82\xBB\x82\xEA\x82\xBC\x82\xEA"
    "FILE\x82\xC9\x8Fo\x97\xCD\x82\xB7\x82\xE9",
    "--sort",
    // 各入力をこの実行の中でsidesortと同じ順に整列してからマージする(整列したコピーは作らない)
    "  \x8A"
    "e\x93\xFC\x97\xCD\x82\xF0\x82\xB1\x82\xCC\x8E\xC0\x8Ds\x82\xCC\x92\x86\x82"
    "\xC5sidesort\x82\xC6\x93\xAF\x82\xB6\x8F\x87\x82\xC9\x90\xAE\x97\xF1\x82"
    "\xB5\x82\xC4\x82\xA9\x82\xE7\x83}\x81[\x83W\x82\xB7\x82\xE9("
    "\x90\xAE\x97\xF1\x82\xB5\x82\xBD\x83R\x83s\x81["
    "\x82\xCD\x8D\xEC\x82\xE7\x82\xC8\x82\xA2)",
    "-S SIZE, -T DIR",
    // --sortのメモリ量(2つの入力で合計)と一時ファイルのフォルダ(sidesortと同じ指定)
    "  "
    "--sort\x82\xCC\x83\x81\x83\x82\x83\x8A\x97\xCA("
    "2\x82\xC2\x82\xCC\x93\xFC\x97\xCD\x82\xC5\x8D\x87\x8Cv)"
    "\x82\xC6\x88\xEA\x8E\x9E\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x83t\x83H\x83\x8B\x83_("
    "sidesort\x82\xC6\x93\xAF\x82\xB6\x8Ew\x92\xE8)",
    "--counts",
    // 終了時に各区分の行数を標準エラー出力に1行で出力する
    "  \x8FI\x97\xB9\x8E\x9E\x82\xC9\x8A"
    "e\x8B\xE6\x95\xAA\x82\xCC\x8Ds\x90\x94\x82\xF0\x95W\x8F\x80\x83G\x83\x89"
    "\x81[\x8Fo\x97\xCD\x82\xC9"
    "1\x8Ds\x82\xC5\x8Fo\x97\xCD\x82\xB7\x82\xE9",
    "--exit-code",
    // 差異のある行があれば終了ステータス1、なければ0 (エラーは2)
    "  "
    "\x8D\xB7\x88\xD9\x82\xCC\x82\xA0\x82\xE9\x8Ds\x82\xAA\x82\xA0\x82\xEA\x82"
    "\xCE\x8FI\x97\xB9\x83X\x83"
    "e\x81[\x83^\x83X1\x81"
    "A\x82\xC8\x82\xAF\x82\xEA\x82\xCE"
    "0 (\x83G\x83\x89\x81[\x82\xCD"
    "2)",
    // modeで選んだ行があれば終了ステータス1、なければ0 (エラーは2)
    "  "
    "mode\x82\xC5\x91I\x82\xF1\x82\xBE\x8Ds\x82\xAA\x82\xA0\x82\xEA\x82\xCE\x8F"
    "I\x97\xB9\x83X\x83"
    "e\x81[\x83^\x83X1\x81"
    "A\x82\xC8\x82\xAF\x82\xEA\x82\xCE"
    "0 (\x83G\x83\x89\x81[\x82\xCD"
    "2)",
};

// The last two entries both describe --exit-code, one for each program; kClassOptionsOf lets one
// of them through.
const char* const kClassOptionsUtf8[] = {
    "--left-only=FILE, --right-only=FILE, --same=FILE, --different=FILE",
    "  その区分の行をmodeと同じ形でFILEに出力する(標準出力にはmodeの区分のみ)",
    "--absent=FILE, --present=FILE",
    "  mode 1 (absent) と mode 2 (present) の行をそれぞれFILEに出力する",
    "--sort",
    "  "
    "各入力をこの実行の中でsidesortと同じ順に整列してからマージする("
    "整列したコピーは作らない)",
    "-S SIZE, -T DIR",
    "  "
    "--sortのメモリ量(2つの入力で合計)と一時ファイルのフォルダ("
    "sidesortと同じ指定)",
    "--counts",
    "  終了時に各区分の行数を標準エラー出力に1行で出力する",
    "--exit-code",
    "  差異のある行があれば終了ステータス1、なければ0 (エラーは2)",
    "  modeで選んだ行があれば終了ステータス1、なければ0 (エラーは2)",
};

// Follows the same order as its twins, as kClassOptionsOf picks lines by index and knows nothing
// of their text.
const char* const kClassOptionsEnglish[] = {
    "--left-only=FILE, --right-only=FILE, --same=FILE, --different=FILE",
    "  that class's lines go to FILE, as its mode prints them; standard output "
    "then carries only the mode's class",
    "--absent=FILE, --present=FILE",
    "  the lines of mode 1 (absent) or of mode 2 (present) go to FILE",
    "--sort",
    "  each input is first sorted within the run into sidesort's order (no "
    "sorted copy is written)",
    "-S SIZE, -T DIR",
    "  with --sort: the memory of the two sorts together, and the folder of "
    "their temporary files, as for sidesort",
    "--counts",
    "  at the end, one line on standard error with the number of lines of each "
    "class",
    "--exit-code",
    "  status 1 where a line is left only, right only or different, else 0 "
    "(trouble: 2)",
    "  status 1 where the mode selected a line, else 0 (trouble: 2)",
};

// kCompare marks lines shown with |exclude|, kSelect those shown without it, kBoth those shown
// either way.
enum OptionOf { kBoth, kCompare, kSelect };
// An option's name and its description need the same mark, or one would be printed without the
// other. Entry 10, --exit-code, is kBoth, while 11 and 12 are its two descriptions, one a program.
const OptionOf kClassOptionsOf[] = {kCompare, kCompare, kSelect, kSelect, kBoth,
                                    kBoth,    kBoth,    kBoth,   kBoth,   kBoth,
                                    kBoth,    kCompare, kSelect};

static_assert(std::size(kClassOptionsUtf8) == std::size(kClassOptionsShiftJis));
static_assert(std::size(kClassOptionsEnglish) ==
              std::size(kClassOptionsShiftJis));
// A line added to the text tables needs its mark as well, or the loop would read past these.
static_assert(std::size(kClassOptionsOf) == std::size(kClassOptionsShiftJis));

}  // namespace

// The third parameter keeps this from being a HelpLines itself: a program passes print_help a
// function of its own that fixes |exclude|. With it 8 and 10 lines are printed from the two groups
// of tables, without it 6 and 10.
void print_merge_options(Output* out, HelpText text, bool exclude) {
  const char* const* lines = kMergeOptionsShiftJis;
  if (text == HelpText::kUtf8) lines = kMergeOptionsUtf8;
  if (text == HelpText::kEnglish) lines = kMergeOptionsEnglish;
  for (size_t i = 0; i < std::size(kMergeOptionsShiftJis); ++i) {
    // sidecmp's byte ranges, lines 2 and 3.
    if (!exclude && (i == 2 || i == 3)) continue;
    emit_line(out, lines[i]);
  }
  lines = kClassOptionsShiftJis;
  if (text == HelpText::kUtf8) lines = kClassOptionsUtf8;
  if (text == HelpText::kEnglish) lines = kClassOptionsEnglish;
  // Names the marks to leave out, not those to print, so that kBoth passes the test below for
  // either program.
  OptionOf skip = exclude ? kSelect : kCompare;
  for (size_t i = 0; i < std::size(kClassOptionsShiftJis); ++i) {
    if (kClassOptionsOf[i] != skip) emit_line(out, lines[i]);
  }
}

// Takes the long form alone, unlike the help, and again as the single operand.
bool is_version_request(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

// The status is 0 even where the line cannot be written; such a failure has to be looked for in
// |out|.
int print_version(Output* out, const char* program) {
  emit_line(out, program, " ", SIDECMP_VERSION);
  return kExitOk;
}
