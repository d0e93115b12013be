// sidesort: sorts a file by a key at fixed byte positions into the order
// that sidecmp and sidepick read.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "keyed/exit_status.h"
#include "keyed/help.h"
#include "keyed/keys.h"
#include "keyed/messages.h"
#include "keyed/operands.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/platform_temp.h"
#include "keyed/program.h"
#include "sort.h"

namespace {

// The help text is Shift_JIS, written byte for byte; each line's Japanese
// stands in the comment above it. The UTF-8 twins are the same lines for a
// terminal that reads UTF-8 (see keyed/help.h); the English text has the
// same shape, line for line.
// The usage line also follows an unknown option; the line after it names
// every option.
const char kUsageLine[] =
    "Usage: sidesort [options] (key_start key_length)+ input_file "
    "[output_file]";
const char kOptionsLine[] =
    "options: [-c] [-S size] [-T dir] [--header=N] [--trailer=N]";

const char* const kHelpShiftJis[] = {
    "",
    kUsageLine,
    kOptionsLine,
    "",
    "ex.: sidesort 0 6 7 3 stock.txt stock.sorted.txt",
    // stock.txtを0バイト目から6バイトを第一キー、
    "stock.txt\x82\xF0"
    "0\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "6\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A",
    // 7バイト目から3バイトを第二キーとして整列し、stock.sorted.txtに出力する
    "7\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "3\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x93\xF1\x83L\x81["
    "\x82\xC6\x82\xB5\x82\xC4\x90\xAE\x97\xF1\x82\xB5\x81"
    "Astock.sorted.txt\x82\xC9\x8Fo\x97\xCD\x82\xB7\x82\xE9",
    "",
    // 注意
    "\x92\x8D\x88\xD3",
    // output_fileを指定しないと標準出力に出力する
    "output_"
    "file\x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xC8\x82\xA2\x82\xC6\x95W\x8F\x80\x8F"
    "o\x97\xCD\x82\xC9\x8Fo\x97\xCD\x82\xB7\x82\xE9",
    // output_fileにinput_fileを指定すると整列の完了後に置き換える
    "output_file\x82\xC9input_"
    "file\x82\xF0\x8Ew\x92\xE8\x82\xB7\x82\xE9\x82\xC6\x90\xAE\x97\xF1\x82\xCC"
    "\x8A\xAE\x97\xB9\x8C\xE3\x82\xC9\x92u\x82\xAB\x8A\xB7\x82\xA6\x82\xE9",
    // キーの等しい行は元の順序を保つ
    "\x83L\x81["
    "\x82\xCC\x93\x99\x82\xB5\x82\xA2\x8Ds\x82\xCD\x8C\xB3\x82\xCC\x8F\x87\x8F"
    "\x98\x82\xF0\x95\xDB\x82\xC2",
    // -Sは使用するメモリ量(バイト数、K・M・G可)、-Tは一時ファイルの場所
    "-S\x82\xCD\x8Eg\x97p\x82\xB7\x82\xE9\x83\x81\x83\x82\x83\x8A\x97\xCA("
    "\x83o\x83"
    "C\x83g\x90\x94\x81"
    "AK\x81"
    "EM\x81"
    "EG\x89\xC2)\x81"
    "A-T\x82\xCD\x88\xEA\x8E\x9E\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x8F\xEA\x8F\x8A",
    // キーの開始位置の指定は0始まりとする
    "\x83L\x81[\x82\xCC\x8AJ\x8En\x88\xCA\x92u\x82\xCC\x8Ew\x92\xE8\x82\xCD"
    "0\x8En\x82\xDC\x82\xE8\x82\xC6\x82\xB7\x82\xE9",
};

const char* const kHelpUtf8[] = {
    "",
    kUsageLine,
    kOptionsLine,
    "",
    "ex.: sidesort 0 6 7 3 stock.txt stock.sorted.txt",
    "stock.txtを0バイト目から6バイトを第一キー、",
    "7バイト目から3バイトを第二キーとして整列し、stock.sorted.txtに出力する",
    "",
    "注意",
    "output_fileを指定しないと標準出力に出力する",
    "output_fileにinput_fileを指定すると整列の完了後に置き換える",
    "キーの等しい行は元の順序を保つ",
    "-Sは使用するメモリ量(バイト数、K・M・G可)、-Tは一時ファイルの場所",
    "キーの開始位置の指定は0始まりとする",
};

const char* const kHelpEnglish[] = {
    "",
    kUsageLine,
    kOptionsLine,
    "",
    "ex.: sidesort 0 6 7 3 stock.txt stock.sorted.txt",
    "sorts stock.txt on a first key of 6 bytes from byte 0",
    "and a second key of 3 bytes from byte 7, into stock.sorted.txt",
    "",
    "Notes",
    "without output_file, the sorted lines go to standard output",
    "output_file may be input_file: it is replaced once the sort is complete",
    "lines with equal keys keep their order",
    "-S: memory to use (bytes, or with K, M or G); -T: folder for temporary "
    "files",
    "key positions are bytes, counted from 0",
};

static_assert(std::size(kHelpUtf8) == std::size(kHelpShiftJis));
static_assert(std::size(kHelpEnglish) == std::size(kHelpShiftJis));

// The options beyond -S and -T, which --help lists after the help text:
// Shift_JIS, UTF-8 and English, as above.
const char* const kOptionsShiftJis[] = {
    "",
    // オプション (オペランドより前に指定する)
    "\x83I\x83v\x83V\x83\x87\x83\x93 (\x83I\x83y\x83\x89\x83\x93\x83h\x82\xE6"
    "\x82\xE8\x91O\x82\xC9\x8Ew\x92\xE8\x82\xB7\x82\xE9)",
    "--header=N",
    // 先頭N行はデータではなく、そのまま先頭に残す
    "  \x90\xE6\x93\xAAN\x8Ds\x82\xCD\x83"
    "f\x81[\x83^\x82\xC5\x82\xCD\x82\xC8\x82\xAD\x81"
    "A\x82\xBB\x82\xCC\x82\xDC\x82\xDC\x90\xE6\x93\xAA\x82\xC9\x8E"
    "c\x82\xB7",
    "--trailer=N",
    // 末尾N行はデータではなく、そのまま末尾に残す
    "  \x96\x96\x94\xF6N\x8Ds\x82\xCD\x83"
    "f\x81[\x83^\x82\xC5\x82\xCD\x82\xC8\x82\xAD\x81"
    "A\x82\xBB\x82\xCC\x82\xDC\x82\xDC\x96\x96\x94\xF6\x82\xC9\x8E"
    "c\x82\xB7",
    "-c, --check",
    // 並び順を調べるだけで何も書き出さない (output_fileは指定しない)
    "  \x95\xC0\x82\xD1\x8F\x87\x82\xF0\x92\xB2\x82\xD7\x82\xE9\x82\xBE"
    "\x82\xAF\x82\xC5\x89\xBD\x82\xE0\x8F\x91\x82\xAB\x8Fo\x82\xB3\x82\xC8"
    "\x82\xA2 (output_file\x82\xCD\x8Ew\x92\xE8\x82\xB5\x82\xC8\x82\xA2)",
    // 並んでいれば0、いなければ1、エラーは2で終わる(等しいキーは続いてよい)
    "  \x95\xC0\x82\xF1\x82\xC5\x82\xA2\x82\xEA\x82\xCE"
    "0\x81"
    "A\x82\xA2\x82\xC8\x82\xAF\x82\xEA\x82\xCE"
    "1\x81"
    "A\x83G\x83\x89\x81[\x82\xCD"
    "2\x82\xC5\x8FI\x82\xED\x82\xE9(\x93\x99\x82\xB5\x82\xA2\x83L\x81["
    "\x82\xCD\x91\xB1\x82\xA2\x82\xC4\x82\xE6\x82\xA2)",
};

const char* const kOptionsUtf8[] = {
    "",
    "オプション (オペランドより前に指定する)",
    "--header=N",
    "  先頭N行はデータではなく、そのまま先頭に残す",
    "--trailer=N",
    "  末尾N行はデータではなく、そのまま末尾に残す",
    "-c, --check",
    "  並び順を調べるだけで何も書き出さない (output_fileは指定しない)",
    "  並んでいれば0、いなければ1、エラーは2で終わる(等しいキーは続いてよい)",
};

const char* const kOptionsEnglish[] = {
    "",
    "Options (before the operands)",
    "--header=N",
    "  the first N lines are not data: they stay first, as they are",
    "--trailer=N",
    "  the last N lines are not data: they stay last, as they are",
    "-c, --check",
    "  only checks the order, writing nothing (no output_file)",
    "  status 0 in order, 1 not, 2 trouble (equal keys may follow each other)",
};

static_assert(std::size(kOptionsUtf8) == std::size(kOptionsShiftJis));
static_assert(std::size(kOptionsEnglish) == std::size(kOptionsShiftJis));

void print_usage_lines(Output* out, HelpText text) {
  const char* const* lines = kHelpShiftJis;
  if (text == HelpText::kUtf8) lines = kHelpUtf8;
  if (text == HelpText::kEnglish) lines = kHelpEnglish;
  for (size_t i = 0; i < std::size(kHelpShiftJis); ++i) {
    emit_line(out, lines[i]);
  }
}

void print_option_lines(Output* out, HelpText text) {
  const char* const* lines = kOptionsShiftJis;
  if (text == HelpText::kUtf8) lines = kOptionsUtf8;
  if (text == HelpText::kEnglish) lines = kOptionsEnglish;
  for (size_t i = 0; i < std::size(kOptionsShiftJis); ++i) {
    emit_line(out, lines[i]);
  }
}

enum SortOption { kSize, kFolder, kHeader, kTrailer, kCheck };

const OptionRule kSortOptions[] = {
    {'S', nullptr, true}, {'T', nullptr, true},  {0, "header", true},
    {0, "trailer", true}, {'c', "check", false},
};

// Takes one option into |job|; false after a fault, reported. Every option
// has its case, and without a default the compiler names one that has
// none.
bool take_option(const OptionRead& read, SortJob* job, bool* have_folder,
                 const Reporter* r) {
  switch (static_cast<SortOption>(read.index)) {
    case kSize:
      if (parse_size(read.value, &job->budget)) return true;
      report_option_fault(r, MessageId::kNotASize, read.value);
      return false;
    case kFolder:
      job->temp_folder = read.value;
      *have_folder = true;
      return true;
    case kHeader:
    case kTrailer: {
      uint64_t* lines = read.index == kHeader ? &job->header : &job->trailer;
      if (parse_count(read.value, lines)) return true;
      report_option_value_fault(r, MessageId::kNotALineCountOfOne,
                                read.written.c_str(), read.value);
      return false;
    }
    case kCheck:
      job->check = true;
      return true;
  }
  // A rule without a case: a fault, never another option.
  report_option_fault(r, MessageId::kUnknownOption, read.written.c_str());
  return false;
}

// Options come first, in the form sort users know: -S SIZE or -SSIZE,
// -T DIR or -TDIR, --header=N, -c, and -- to end them. Then the operands
// go by position: n pairs of start and length, the input, and an output
// file when their count is even.
int parse_command_line(int argc, char** argv, Output* out, const Reporter* r) {
  if (is_version_request(argc, argv)) return print_version(out, r->program);
  if (is_help_request(argc, argv)) {
    return print_help(out, print_usage_lines, true, r, print_option_lines);
  }
  SortJob job;
  job.budget = 0;
  bool have_folder = false;
  OptionReader reader;
  reader.argc = argc;
  reader.argv = argv;
  reader.rules = kSortOptions;
  reader.count = std::size(kSortOptions);
  // sidesort always took options: one it does not know is a fault.
  reader.strict = true;
  OptionRead read;
  bool fault = false;
  while (next_option(&reader, &read, &fault, r)) {
    if (!take_option(read, &job, &have_folder, r)) return kExitTrouble;
  }
  if (fault) {
    if (reader.unknown) report(r, MessageId::kUsageLine, kUsageLine);
    return kExitTrouble;
  }
  int at = reader.at;
  int operands = argc - at;
  if (operands < 3) return print_help(out, print_usage_lines, false, r);
  char** op = argv + at;
  int n = (operands - 1) / 2;
  std::vector<int32_t> starts(static_cast<size_t>(n));
  std::vector<int32_t> lengths(static_cast<size_t>(n));
  // A warning names the field only where there are several.
  for (int i = 0; i < n; ++i) {
    int field = n > 1 ? i : -1;
    starts[static_cast<size_t>(i)] =
        read_number(r, op[2 * i], "key_start", field);
    lengths[static_cast<size_t>(i)] =
        read_number(r, op[2 * i + 1], "key_length", field);
  }
  job.fields = KeyFields(std::move(starts), std::move(lengths));
  job.input = op[2 * n];
  if (operands % 2 == 0) job.output = op[2 * n + 1];
  if (job.check && job.output != nullptr) {
    // The check writes nothing: an output file would be a mistake.
    report_option_fault(r, MessageId::kCheckTakesNoOutput, job.output);
    return kExitTrouble;
  }
  if (job.budget == 0) job.budget = default_budget();
  if (!have_folder) job.temp_folder = default_temp_folder();
  job.threads = default_threads();
  job.progress = platform_is_terminal(2);
  remove_temporaries_on_signals();
  return sort_file(job, out, r);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("sidesort", argc, argv, parse_command_line);
}
