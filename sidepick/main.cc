// sidepick: prints the lines of the right file whose key does, or does not,
// occur in the left file. Both files sorted by key; keys may repeat.
#include <iterator>
#include <utility>
#include <vector>

#include "keyed/keyed_lines.h"
#include "merge_select.h"
#include "sidesort/sorted_merge.h"

namespace {

// The help text is Shift_JIS, written byte for byte; each line's Japanese
// stands in the comment above it. The UTF-8 twins below are the same lines
// for a terminal that reads UTF-8 (see keyed/help.h); a test compares the
// two. The English text has the same shape, line for line, and says that
// positions count bytes.
// The usage line also follows a message of operands in the wrong shape; the
// line after it names every option.
const char kUsageLine[] =
    "Usage: sidepick [options] (key_start_l key_length)+ input_file_l "
    "(key_start_r)+ input_file_r mode";
const char kOptionsLine[] =
    "options: [--header=N] [--trailer=N] [--counts] [--exit-code]";
const char kOptionsLine2[] = "         [--absent=FILE] [--present=FILE]";
const char kOptionsLine3[] = "         [--sort] [-S SIZE] [-T DIR]";

const char* const kUsage[] = {
    "",
    kUsageLine,
    kOptionsLine,
    kOptionsLine2,
    kOptionsLine3,
    "",
    "mode",
    // 1:右のみに存在するキーの行
    "1:\x89"
    "E\x82\xCC\x82\xDD\x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x83L\x81["
    "\x82\xCC\x8Ds",
    // 2:左にキーの等しい行が存在する右の行
    "2:\x8D\xB6\x82\xC9\x83L\x81["
    "\x82\xCC\x93\x99\x82\xB5\x82\xA2\x8Ds\x82\xAA\x91\xB6\x8D\xDD\x82\xB7\x82"
    "\xE9\x89"
    "E\x82\xCC\x8Ds",
    "",
    "ex.: sidepick 0 3 4 2 l.txt 7 14 r.txt 1",
    // l.txtは0バイト目から3バイトを第一キー、4バイト目から2バイトを第二キーとして、
    "l.txt\x82\xCD"
    "0\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "3\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A4\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "2\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x93\xF1\x83L\x81[\x82\xC6\x82\xB5\x82\xC4\x81"
    "A",
    // r.txtは7バイト目から3バイトを第一キー、14バイト目から2バイトを第二キーとして
    "r.txt\x82\xCD"
    "7\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "3\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A14\x83o\x83"
    "C\x83g\x96\xDA\x82\xA9\x82\xE7"
    "2\x83o\x83"
    "C\x83g\x82\xF0\x91\xE6\x93\xF1\x83L\x81[\x82\xC6\x82\xB5\x82\xC4",
    // 比較し、r.txtのみに存在するキーの行を切り出す
    "\x94\xE4\x8Ar\x82\xB5\x81"
    "Ar.txt\x82\xCC\x82\xDD\x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x83L\x81["
    "\x82\xCC\x8Ds\x82\xF0\x90\xD8\x82\xE8\x8Fo\x82\xB7",
    "",
    // 注意
    "\x92\x8D\x88\xD3",
    // input_file_l・input_file_rは共にキーに関して昇順に整列済とする
    "input_file_l\x81"
    "Einput_file_r\x82\xCD\x8B\xA4\x82\xC9\x83L\x81["
    "\x82\xC9\x8A\xD6\x82\xB5\x82\xC4\x8F\xB8\x8F\x87\x82\xC9\x90\xAE\x97\xF1"
    "\x8D\xCF\x82\xC6\x82\xB7\x82\xE9",
    // キーの重複を許可する
    "\x83L\x81[\x82\xCC\x8F"
    "d\x95\xA1\x82\xF0\x8B\x96\x89\xC2\x82\xB7\x82\xE9",
    // キーの開始位置の指定は0始まりとする
    "\x83L\x81[\x82\xCC\x8AJ\x8En\x88\xCA\x92u\x82\xCC\x8Ew\x92\xE8\x82\xCD"
    "0\x8En\x82\xDC\x82\xE8\x82\xC6\x82\xB7\x82\xE9",
    // キーは固定長とする
    "\x83L\x81[\x82\xCD\x8C\xC5\x92\xE8\x92\xB7\x82\xC6\x82\xB7\x82\xE9",
};

const char* const kUsageUtf8[] = {
    "",
    kUsageLine,
    kOptionsLine,
    kOptionsLine2,
    kOptionsLine3,
    "",
    "mode",
    "1:右のみに存在するキーの行",
    "2:左にキーの等しい行が存在する右の行",
    "",
    "ex.: sidepick 0 3 4 2 l.txt 7 14 r.txt 1",
    "l.txtは0バイト目から3バイトを第一キー、4バイト目から2バイトを第二キーとし"
    "て、",
    "r.txtは7バイト目から3バイトを第一キー、14バイト目から2バイトを第二キーと"
    "して",
    "比較し、r.txtのみに存在するキーの行を切り出す",
    "",
    "注意",
    "input_file_l・input_file_rは共にキーに関して昇順に整列済とする",
    "キーの重複を許可する",
    "キーの開始位置の指定は0始まりとする",
    "キーは固定長とする",
};

const char* const kUsageEnglish[] = {
    "",
    kUsageLine,
    kOptionsLine,
    kOptionsLine2,
    kOptionsLine3,
    "",
    "mode",
    "1:lines of the right file whose key is not in the left file",
    "2:lines of the right file whose key is also in the left file",
    "",
    "ex.: sidepick 0 3 4 2 l.txt 7 14 r.txt 1",
    "l.txt: first key 3 bytes from byte 0, second key 2 bytes from byte 4;",
    "r.txt: first key 3 bytes from byte 7, second key 2 bytes from byte 14;",
    "compares them and prints the lines of r.txt whose key is not in l.txt",
    "",
    "Notes",
    "input_file_l and input_file_r are both sorted in ascending key order",
    "a key may occur more than once",
    "key positions are bytes, counted from 0",
    "keys have a fixed length",
};

static_assert(std::size(kUsageUtf8) == std::size(kUsage));
static_assert(std::size(kUsageEnglish) == std::size(kUsage));

void print_usage_lines(Output* out, HelpText text) {
  const auto& lines = text == HelpText::kUtf8      ? kUsageUtf8
                      : text == HelpText::kEnglish ? kUsageEnglish
                                                   : kUsage;
  for (const char* line : lines) emit_line(out, line);
}

void print_option_lines(Output* out, HelpText text) {
  print_merge_options(out, text, false);
}

// The mode, with a word on what it prints where that may not be what was
// meant: a mode outside the list prints nothing, which reads as "nothing
// found", unless the classes go elsewhere; a word read as a number prints
// that number's class.
SelectMode read_mode(const char* text, const MergeOptions& options,
                     const Reporter* r) {
  int32_t number = read_number(r, text, "mode", -1);
  SelectMode mode = select_mode(number);
  if (mode == SelectMode::kNone) {
    // With --exit-code the status would always say "none selected".
    if (!classes_go_elsewhere(options) || options.exit_code) {
      report(r, MessageId::kModeSelectsNothingSelect, number);
    }
  } else if (!is_plain_number(text)) {
    report(r, number == 1 ? MessageId::kModeNotInLeft : MessageId::kModeInLeft);
  }
  return mode;
}

// Whether the |pairs| pairs of numbers after the left key's, |op|[at] on,
// have the left key's lengths: the right key given as pairs.
bool same_lengths(char** op, int at, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    if (parse_number(op[2 * i + 2]) != parse_number(op[at + 2 * i + 2])) {
      return false;
    }
  }
  return true;
}

// Where a key operand or the mode holds no number, two names among the
// numbers tell where the files are, and so the shape the operands were
// given in: the mode left out, the right key as pairs, or counts that fit
// no key.
bool in_shape(const MergeCommand& command, const Reporter* r) {
  char** op = command.operand;
  int m = command.count - 1;
  int n = (m - 3) / 3;
  bool numbers = holds_number(op[m]);
  for (int i = 1; i <= 2 * n; ++i) numbers = numbers && holds_number(op[i]);
  for (int i = 0; i < n; ++i) {
    numbers = numbers && holds_number(op[2 * n + 2 + i]);
  }
  if (numbers) return true;
  int names[3], found = 0;
  for (int i = 1; i <= m && found < 3; ++i) {
    if (!holds_number(op[i])) names[found++] = i;
  }
  if (found != 2) return true;
  int left = names[0] - 1, right = names[1] - names[0] - 1;
  int after = m - names[1];
  if (after == 0 && left % 2 == 0 && right == left / 2) {
    report(r, MessageId::kModeMissing);
  } else if (after != 1) {
    return true;
  } else if (left % 2 == 0 && right == left &&
             same_lengths(op, names[0], left / 2)) {
    report(r, MessageId::kRightKeyAsPairs);
  } else {
    report(r, MessageId::kPickOperandsOutOfShape, left, right);
  }
  return false;
}

// After the options (keyed/operands.h) the operands go by position alone:
// n pairs of left start and length, the left path, n right starts, then
// the right path and the mode as the last two. One or two operands that
// make no whole field are passed over.
void read_operands(const MergeCommand& command, const Reporter* r,
                   MergeRun* run) {
  char** op = command.operand;
  int count = command.count;
  int n = (count - 4) / 3;
  std::vector<int32_t> starts_l(static_cast<size_t>(n));
  std::vector<int32_t> lengths(static_cast<size_t>(n));
  std::vector<int32_t> starts_r(static_cast<size_t>(n));
  size_t fields = static_cast<size_t>(n);
  // Warnings in the order of the operands; one names the field only where
  // there are several.
  for (size_t i = 0; i < fields; ++i) {
    int field = n > 1 ? static_cast<int>(i) : -1;
    starts_l[i] = read_number(r, op[2 * i + 1], "key_start_l", field);
    lengths[i] = read_number(r, op[2 * i + 2], "key_length", field);
  }
  for (size_t i = 0; i < fields; ++i) {
    int field = n > 1 ? static_cast<int>(i) : -1;
    starts_r[i] = read_number(r, op[2 * fields + 2 + i], "key_start_r", field);
  }
  SelectMode mode = read_mode(op[count - 1], command.options, r);
  KeyFields fields_l(std::move(starts_l), lengths);
  KeyFields fields_r(std::move(starts_r), std::move(lengths));
  run->job = merge_select_job(fields_l, fields_r, mode);
  run->job.stdout_carries = mode != SelectMode::kNone;
  if (command.options.class_files[1] != nullptr) {
    run->job.settings.range_bytes = kRangeBytesPrintingMost;
  }
  // The class the mode selects: absent lines are what mode 1 prints,
  // present ones mode 2's.
  if (mode != SelectMode::kNone) {
    run->differing = mode == SelectMode::kUnmatched ? 1u << 0 : 1u << 1;
  }
  run->path_l = op[2 * n + 1];
  run->path_r = op[count - 2];
}

int parse_command_line(int argc, char** argv, Output* out, const Reporter* r) {
  MergeProgram program;
  program.usage = print_usage_lines;
  program.options = print_option_lines;
  program.fewest_operands = 6;
  program.read_operands = read_operands;
  program.sorted = merge_sorted_inputs;
  program.usage_line = kUsageLine;
  program.in_shape = in_shape;
  program.counted = {{"present", 1}, {"absent", 0}};
  return run_merge_command_line(program, argc, argv, out, r);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("sidepick", argc, argv, parse_command_line);
}
