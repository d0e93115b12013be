// sidepick: prints the lines of the right file whose key does, or does not,
// occur in the left file. Both files sorted by key; keys may repeat.
#include <iterator>
#include <utility>
#include <vector>

#include "keyed/keyed_lines.h"
#include "merge_select.h"

namespace {

// The help text is Shift_JIS, written byte for byte; each line's Japanese
// stands in the comment above it. The UTF-8 twins below are the same lines
// for a terminal that reads UTF-8 (see keyed/help.h); a test compares the
// two. The English text has the same shape, line for line, and says that
// positions count bytes.
const char* const kUsage[] = {
    "",
    "Usage: sidepick key_start_l key_length input_file_l key_start_r "
    "input_file_r mode",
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
    // l.txtは0番目の文字から3文字を第一キー、4番目の文字から2文字を第二キーとして、
    "l.txt\x82\xCD"
    "0\x94\xD4\x96\xDA\x82\xCC\x95\xB6\x8E\x9A\x82\xA9\x82\xE7"
    "3\x95\xB6\x8E\x9A\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A4\x94\xD4\x96\xDA\x82\xCC\x95\xB6\x8E\x9A\x82\xA9\x82\xE7"
    "2\x95\xB6\x8E\x9A\x82\xF0\x91\xE6\x93\xF1\x83L\x81["
    "\x82\xC6\x82\xB5\x82\xC4\x81"
    "A",
    // r.txtは7番目の文字から3文字を第一キー、14番目の文字から2文字を第二キーとして
    "r.txt\x82\xCD"
    "7\x94\xD4\x96\xDA\x82\xCC\x95\xB6\x8E\x9A\x82\xA9\x82\xE7"
    "3\x95\xB6\x8E\x9A\x82\xF0\x91\xE6\x88\xEA\x83L\x81[\x81"
    "A14\x94\xD4\x96\xDA\x82\xCC\x95\xB6\x8E\x9A\x82\xA9\x82\xE7"
    "2\x95\xB6\x8E\x9A\x82\xF0\x91\xE6\x93\xF1\x83L\x81["
    "\x82\xC6\x82\xB5\x82\xC4",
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
    "Usage: sidepick key_start_l key_length input_file_l key_start_r "
    "input_file_r mode",
    "",
    "mode",
    "1:右のみに存在するキーの行",
    "2:左にキーの等しい行が存在する右の行",
    "",
    "ex.: sidepick 0 3 4 2 l.txt 7 14 r.txt 1",
    "l.txtは0番目の文字から3文字を第一キー、4番目の文字から2文字を第二キーとし"
    "て、",
    "r.txtは7番目の文字から3文字を第一キー、14番目の文字から2文字を第二キーと"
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
    // One line; in parentheses, as clang would take the split for a
    // missing comma.
    ("Usage: sidepick key_start_l key_length input_file_l key_start_r "
     "input_file_r mode"),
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
  SelectMode mode = select_mode(read_number(r, op[count - 1], "mode", -1));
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
  program.counted = {{"present", 1}, {"absent", 0}};
  return run_merge_command_line(program, argc, argv, out, r);
}

}  // namespace

int main(int argc, char** argv) {
  return run_program("sidepick", argc, argv, parse_command_line);
}
