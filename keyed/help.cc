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
#define SIDECMP_VERSION "unknown"
#endif

bool is_help_request(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                       std::strcmp(argv[1], "-h") == 0);
}

// The help always goes to standard output, whatever |out| writes to.
int print_help(Output* out, HelpLines lines, bool asked, const Reporter* r,
               HelpLines options) {
  if (!asked) options = nullptr;
  int status = asked ? kExitOk : kExitUsage;
  bool terminal = platform_is_terminal(1);
  HelpText text = choose_help_text(asked, terminal, platform_user_locale());
  // A Windows console shows wide characters whatever its code page.
  if (kPlatformWindows && terminal) {
    std::string utf8;
    Output wide;
    output_open(&wide, string_sink(&utf8), false);
    HelpText shown = text == HelpText::kEnglish ? text : HelpText::kUtf8;
    lines(&wide, shown);
    if (options != nullptr) options(&wide, shown);
    output_close(&wide);
    if (output_flush(out) &&
        !platform_write_text(1, utf8.data(), utf8.size())) {
      out->failed = true;
      out->error = errno;
    }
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

static_assert(std::size(kMergeOptionsUtf8) == std::size(kMergeOptionsShiftJis));
static_assert(std::size(kMergeOptionsEnglish) ==
              std::size(kMergeOptionsShiftJis));

}  // namespace

void print_merge_options(Output* out, HelpText text, bool exclude) {
  const char* const* lines = kMergeOptionsShiftJis;
  if (text == HelpText::kUtf8) lines = kMergeOptionsUtf8;
  if (text == HelpText::kEnglish) lines = kMergeOptionsEnglish;
  for (size_t i = 0; i < std::size(kMergeOptionsShiftJis); ++i) {
    // sidecmp's byte ranges, lines 2 and 3.
    if (!exclude && (i == 2 || i == 3)) continue;
    emit_line(out, lines[i]);
  }
}

bool is_version_request(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int print_version(Output* out, const char* program) {
  emit_line(out, program, " ", SIDECMP_VERSION);
  return kExitOk;
}
