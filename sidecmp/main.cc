// sidecmp: compares two files sorted by a key at fixed byte positions and
// prints each line as left only, right only, same or differ.
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "keyed/keyed_lines.h"
#include "merge_compare.h"
#include "sidesort/sorted_merge.h"

namespace {

// The help text is Shift_JIS, written byte for byte; each line's Japanese
// stands in the comment above it. The UTF-8 twins below are the same lines
// for a terminal that reads UTF-8 (see keyed/help.h); a test compares the
// two. The English text has the same shape, line for line, and says what
// the Japanese leaves to the reader: positions count bytes, and -1 is no
// mode.
// The usage line also follows a message of operands in the wrong shape; the
// line after it names every option.
const char kUsageLine[] =
    "Usage: sidecmp [options] (key_start key_length)+ input_file_l "
    "input_file_r [mode]";

const char* const kUsageHead[] = {
    "",
    kUsageLine,
    "options: [-x START,LENGTH]... [--header=N] [--trailer=N] [--counts] "
    "[--exit-code]",
    "         [--left-only=FILE] [--right-only=FILE] [--same=FILE] "
    "[--different=FILE]",
    "         [--sort] [-S SIZE] [-T DIR]",
    "",
    "[mode]",
};

// Each mode line is its number, the marker it selects, and a description.
const char* const kModeDescriptions[] = {
    // ' -> 左のみに存在する行
    "' -> "
    "\x8D\xB6\x82\xCC\x82\xDD\x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x8Ds",
    // ' -> 右のみに存在する行
    "' -> \x89"
    "E\x82\xCC\x82\xDD\x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x8Ds",
    // ' -> 差異のない行
    "' -> \x8D\xB7\x88\xD9\x82\xCC\x82\xC8\x82\xA2\x8Ds",
    // ' -> 差異のある行
    "' -> \x8D\xB7\x88\xD9\x82\xCC\x82\xA0\x82\xE9\x8Ds",
};

const char* const kUsageTail[] = {
    "",
    "ex.: sidecmp 0 3 4 2 l.txt r.txt 3",
    // l.txtとr.txtを0バイト目から3バイトを第一キー、
    "l.txt\x82\xC6r.txt\x82\xF0"
    "0\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "3\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A",
    // 4バイト目から2バイトを第二キーとして比較し、差異のある行を切り出す
    "4\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "2\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x93\xF1\x83L\x81["
    "\x82\xC6\x82\xB5\x82\xC4\x94\xE4\x8Ar\x82\xB5\x81"
    "A\x8D\xB7\x88\xD9\x82\xCC\x82\xA0\x82\xE9\x8Ds\x82\xF0\x90\xD8\x82\xE8\x8F"
    "o\x82\xB7",
    "",
    // 注意
    "\x92\x8D\x88\xD3",
    // [mode]を指定すると比較結果に対応した行を切り出す
    "[mode]"
    "\x82\xF0\x8Ew\x92\xE8\x82\xB7\x82\xE9\x82\xC6\x94\xE4\x8Ar\x8C\x8B\x89\xCA"
    "\x82\xC9\x91\xCE\x89\x9E\x82\xB5\x82\xBD\x8Ds\x82\xF0\x90\xD8\x82\xE8\x8Fo"
    "\x82\xB7",
    // [mode]を指定しないと全ての比較結果を出力する
    "[mode]"
    "\x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xC8\x82\xA2\x82\xC6\x91S\x82\xC4\x82\xCC"
    "\x94\xE4\x8Ar\x8C\x8B\x89\xCA\x82\xF0\x8Fo\x97\xCD\x82\xB7\x82\xE9",
    // input_file_l・input_file_rは共にキーに関して昇順に整列済とする
    "input_file_l\x81"
    "Einput_file_r\x82\xCD\x8B\xA4\x82\xC9\x83L\x81["
    "\x82\xC9\x8A\xD6\x82\xB5\x82\xC4\x8F\xB8\x8F\x87\x82\xC9\x90\xAE\x97\xF1"
    "\x8D\xCF\x82\xC6\x82\xB7\x82\xE9",
    // キーに重複は無いものとする
    "\x83L\x81[\x82\xC9\x8F"
    "d\x95\xA1\x82\xCD\x96\xB3\x82\xA2\x82\xE0\x82\xCC\x82\xC6\x82\xB7\x82\xE9",
    // キーの開始位置の指定は0始まりとする
    "\x83L\x81[\x82\xCC\x8AJ\x8En\x88\xCA\x92u\x82\xCC\x8Ew\x92\xE8\x82\xCD"
    "0\x8En\x82\xDC\x82\xE8\x82\xC6\x82\xB7\x82\xE9",
    // キーは固定長とする
    "\x83L\x81[\x82\xCD\x8C\xC5\x92\xE8\x92\xB7\x82\xC6\x82\xB7\x82\xE9",
};

const char* const kModeDescriptionsUtf8[] = {
    "' -> 左のみに存在する行",
    "' -> 右のみに存在する行",
    "' -> 差異のない行",
    "' -> 差異のある行",
};

const char* const kUsageTailUtf8[] = {
    "",
    "ex.: sidecmp 0 3 4 2 l.txt r.txt 3",
    "l.txtとr.txtを0バイト目から3バイトを第一キー、",
    "4バイト目から2バイトを第二キーとして比較し、差異のある行を切り出す",
    "",
    "注意",
    "[mode]を指定すると比較結果に対応した行を切り出す",
    "[mode]を指定しないと全ての比較結果を出力する",
    "input_file_l・input_file_rは共にキーに関して昇順に整列済とする",
    "キーに重複は無いものとする",
    "キーの開始位置の指定は0始まりとする",
    "キーは固定長とする",
};

const char* const kModeDescriptionsEnglish[] = {
    "' -> lines only in the left file",
    "' -> lines only in the right file",
    "' -> lines without a difference",
    "' -> lines with a difference",
};

const char* const kUsageTailEnglish[] = {
    "",
    "ex.: sidecmp 0 3 4 2 l.txt r.txt 3",
    "compares l.txt and r.txt on a first key of 3 bytes from byte 0",
    "and a second key of 2 bytes from byte 4, and prints the lines that differ",
    "",
    "Notes",
    "with [mode], only the lines of that result are printed",
    "without [mode], or with mode -1, every result is printed",
    "input_file_l and input_file_r are both sorted in ascending key order",
    "no key occurs twice in a file",
    "key positions are bytes, counted from 0",
    "keys have a fixed length",
};

static_assert(std::size(kUsageTailUtf8) == std::size(kUsageTail));
static_assert(std::size(kUsageTailEnglish) == std::size(kUsageTail));

void print_usage_lines(Output* out, HelpText text) {
  for (const char* line : kUsageHead) emit_line(out, line);
  const std::string_view markers[] = {kMarkerLeftOnly, kMarkerRightOnly,
                                      kMarkerSame, kMarkerDiffer};
  const char* const prefixes[] = {"0:'", "1:'", "2:'", "3:'"};
  const char* const* descriptions = kModeDescriptions;
  const char* const* tail = kUsageTail;
  if (text == HelpText::kUtf8) {
    descriptions = kModeDescriptionsUtf8;
    tail = kUsageTailUtf8;
  } else if (text == HelpText::kEnglish) {
    descriptions = kModeDescriptionsEnglish;
    tail = kUsageTailEnglish;
  }
  for (int i = 0; i < 4; ++i) {
    emit_line(out, prefixes[i], markers[i], descriptions[i]);
  }
  for (size_t i = 0; i < std::size(kUsageTail); ++i) emit_line(out, tail[i]);
}

void print_option_lines(Output* out, HelpText text) {
  print_merge_options(out, text, true);
}

// The mode, with a word on what it prints where that may not be what was
// meant: a mode outside the list prints nothing, which reads as "no
// difference", unless the classes go elsewhere; a word read as a number
// prints that number's class.
CompareMode read_mode(const char* text, const MergeOptions& options,
                      const Reporter* r) {
  int32_t number = read_number(r, text, "mode", -1);
  CompareMode mode = compare_mode(number);
  const MessageId classes[] = {MessageId::kModeLeftOnly,
                               MessageId::kModeRightOnly, MessageId::kModeSame,
                               MessageId::kModeDiffer};
  if (mode == CompareMode::kNone) {
    if (!classes_go_elsewhere(options)) {
      report(r, MessageId::kModeSelectsNothingCompare, number);
    }
  } else if (number >= 0 && !is_plain_number(text)) {
    report(r, classes[number]);
  }
  return mode;
}

// Where a key operand or the mode holds no number and the two names are
// side by side, an odd count of numbers before them makes no pairs.
bool in_shape(const MergeCommand& command, const Reporter* r) {
  char** op = command.operand;
  int m = command.count - 1;
  int n = (m - 2) / 2;
  bool numbers = m % 2 == 0 || holds_number(op[m]);
  for (int i = 1; i <= 2 * n; ++i) numbers = numbers && holds_number(op[i]);
  if (numbers) return true;
  int names[3], found = 0;
  for (int i = 1; i <= m && found < 3; ++i) {
    if (!holds_number(op[i])) names[found++] = i;
  }
  int before = found == 2 ? names[0] - 1 : 0;
  if (found != 2 || names[1] != names[0] + 1 || m - names[1] > 1 ||
      before % 2 == 0) {
    return true;
  }
  report(r, MessageId::kCompareOperandsOutOfShape, before);
  return false;
}

// After the options (keyed/operands.h) the operands go by position alone:
// n pairs of start and length, the two paths, and a mode when the count of
// operands is odd.
void read_operands(const MergeCommand& command, const Reporter* r,
                   MergeRun* run) {
  char** op = command.operand;
  int count = command.count;
  int n = (count - 3) / 2;
  std::vector<int32_t> starts(static_cast<size_t>(n));
  std::vector<int32_t> lengths(static_cast<size_t>(n));
  // A warning names the field only where there are several.
  for (int i = 0; i < n; ++i) {
    int field = n > 1 ? i : -1;
    starts[static_cast<size_t>(i)] =
        read_number(r, op[2 * i + 1], "key_start", field);
    lengths[static_cast<size_t>(i)] =
        read_number(r, op[2 * i + 2], "key_length", field);
  }
  CompareMode mode = CompareMode::kAll;
  run->path_l = op[count - 2];
  run->path_r = op[count - 1];
  if (count % 2 == 0) {
    mode = read_mode(op[count - 1], command.options, r);
    run->path_l = op[count - 3];
    run->path_r = op[count - 2];
  }
  KeyFields fields(std::move(starts), std::move(lengths));
  run->job = merge_compare_job(fields, mode, command.options.left_out);
  run->job.stdout_carries =
      mode != CompareMode::kAll && mode != CompareMode::kNone;
  if (command.options.class_files[2] != nullptr) {
    run->job.settings.range_bytes = kRangeBytesPrintingMost;
  }
  // Left only, right only and different.
  run->differing = 1u << 0 | 1u << 1 | 1u << 3;
}

int parse_command_line(int argc, char** argv, Output* out, const Reporter* r) {
  MergeProgram program;
  program.usage = print_usage_lines;
  program.options = print_option_lines;
  program.exclude = true;
  program.fewest_operands = 4;
  program.read_operands = read_operands;
  program.sorted = merge_sorted_inputs;
  program.usage_line = kUsageLine;
  program.in_shape = in_shape;
  program.counted = {
      {"left-only", 0}, {"right-only", 1}, {"same", 2}, {"different", 3}};
  return run_merge_command_line(program, argc, argv, out, r);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("sidecmp", argc, argv, parse_command_line);
}
