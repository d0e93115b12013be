#include "merge_select.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/parallel_merge.h"

namespace {

// What sidepick carries from one key range of the parallel path to the
// next: the remembered key. While lines are compared it is the key of the
// right line before the current one, which the right source keeps. Once
// the left file has ended, right lines are only passed, and it stays the
// key of the last match: that key is then carried itself.
struct SelectCarry final : RangeCarry {
  /// At a merge's start and end: the remembered key is valid.
  bool previous_key_valid = false;
  /// Right lines were passed after the left file ended, since the last
  /// match: the remembered key is |key|, not the previous right line's.
  bool passed_since = false;
  /// The remembered key at the end, where it is valid.
  KeyCopy key;
  /// At a range's end: it compared lines, and so set previous_key_valid
  /// anew; it handed out right lines.
  bool compared = false;
  bool passed_right = false;

  void follow(RangeCarry* next) noexcept override {
    SelectCarry* range = static_cast<SelectCarry*>(next);
    if (range->compared) {
      previous_key_valid = range->previous_key_valid;
      passed_since = range->passed_since;
      std::swap(key, range->key);
    } else if (range->passed_right) {
      passed_since = true;
    }
  }
};

void print_matched(Output* out, std::string_view line, SelectMode mode) {
  if (mode == SelectMode::kMatched) emit_line(out, line);
}

void print_unmatched(Output* out, std::string_view line, SelectMode mode) {
  if (mode == SelectMode::kUnmatched) emit_line(out, line);
}

// Once the right input is done every result is printed, but a left line
// out of order would have made them wrong: the rest of the left input is
// read for the order check alone, up to its first fault. A line too short
// for its key is passed over, as in a drain.
int check_rest_of_left(LineSource* left, std::string_view line_l,
                       OrderCheck* check, std::string_view* keys_l,
                       const Reporter* r) {
  do {
    if (!check_line_order(check, left, line_l, keys_l)) return kExitTrouble;
  } while (read_line(left, &line_l));
  return read_failed(left, r) ? kExitTrouble : kExitOk;
}

// Once the left input is done, every right line left is compared with the
// remembered key, which stays as it is; without one, nothing is cut but for
// the order check.
int drain_right(LineSource* right, std::string_view line_r,
                const KeyFields& fields_r, const KeyCopy* remembered,
                SelectMode mode, OrderCheck* check, std::string_view* keys_r,
                Output* out, const Reporter* r) {
  int status = kExitOk;
  do {
    if (remembered != nullptr) {
      if (!cut_key(right, line_r, fields_r, keys_r, r)) return kExitTrouble;
      if (!check_order(check, right, keys_r)) status = kExitTrouble;
      if (compare_keys(remembered->fields.data(), keys_r, fields_r.n) == 0) {
        print_matched(out, line_r, mode);
      } else {
        print_unmatched(out, line_r, mode);
      }
    } else {
      if (!check_line_order(check, right, line_r, keys_r))
        status = kExitTrouble;
      print_unmatched(out, line_r, mode);
    }
    if (out->failed) return kExitTrouble;
  } while (read_line(right, &line_r));
  return read_failed(right, r) ? kExitTrouble : status;
}

// In a key range of the parallel path whose left part is done while a left
// line with a greater key stands behind it: every right line left orders
// before that line, as in a pairing round where c > 0.
int pass_right_before_greater(LineSource* right, std::string_view line_r,
                              const KeyFields& fields_r, SelectMode mode,
                              OrderCheck* check, std::string_view* keys_r,
                              std::string_view* previous_key,
                              bool* previous_key_valid, Output* out,
                              const Reporter* r) {
  int status = kExitOk;
  do {
    if (!cut_key(right, line_r, fields_r, keys_r, r)) return kExitTrouble;
    if (!check_order(check, right, keys_r)) status = kExitTrouble;
    if (*previous_key_valid &&
        extract_key(previous_line(right), fields_r, previous_key) < 0 &&
        compare_keys(previous_key, keys_r, fields_r.n) == 0) {
      print_matched(out, line_r, mode);
    } else {
      print_unmatched(out, line_r, mode);
      *previous_key_valid = false;
    }
    if (out->failed) return kExitTrouble;
  } while (read_line(right, &line_r));
  return read_failed(right, r) ? kExitTrouble : status;
}

// The same with the sides swapped: every left line left orders before the
// right line behind, as in a pairing round where c < 0.
int pass_left_before_greater(LineSource* left, std::string_view line_l,
                             const KeyFields& fields_l, OrderCheck* check,
                             std::string_view* keys_l, bool* previous_key_valid,
                             const Reporter* r) {
  int status = kExitOk;
  do {
    if (!cut_key(left, line_l, fields_l, keys_l, r)) return kExitTrouble;
    if (!check_order(check, left, keys_l)) status = kExitTrouble;
    *previous_key_valid = false;
  } while (read_line(left, &line_l));
  return read_failed(left, r) ? kExitTrouble : status;
}

// The merge, built once for keys of one field, the usual case, where the
// loops over fields fold away, and once for any number of fields (kFields
// 0).
template <int kFields>
int merge_fields(LineSource* left, LineSource* right, const KeyFields& fields_l,
                 const KeyFields& fields_r, SelectMode mode, Output* out,
                 const Reporter* r, RangeMerge* range) {
  int n = field_count<kFields>(fields_l);
  RangeMerge whole;
  if (range == nullptr) range = &whole;
  SelectCarry* from = static_cast<SelectCarry*>(range->from);
  SelectCarry* to = static_cast<SelectCarry*>(range->to);
  uint64_t first_right_line = right->line_number;
  std::vector<std::string_view> keys(3 * static_cast<size_t>(n));
  std::string_view* keys_l = keys.data();
  std::string_view* keys_r = keys_l + n;
  // While it is valid, the key of the last match is the key of the right
  // line before the current one, which the source keeps: cutting it again
  // when needed is cheaper than copying it at every match (a seventh of the
  // instructions of a merge of mostly matching lines).
  std::string_view* previous_key = keys_r + n;
  bool previous_key_valid = from != nullptr && from->previous_key_valid;
  // The remembered key carried in, where it is not the previous right
  // line's.
  KeyCopy carried;
  const KeyCopy* remembered = nullptr;
  if (previous_key_valid && from->passed_since) {
    std::swap(carried, from->key);
    remembered = &carried;
  }
  OrderCheck check_l, check_r;
  order_check_init(&check_l, left, fields_l, true, r);
  order_check_init(&check_r, right, fields_r, true, r);
  int status = kExitOk;
  std::string_view line_l, line_r;
  bool have_l = false, have_r = false;
  bool compared = false;
  bool passed_with_key = false;
  // Whether the last round paired two lines, which both advanced.
  bool paired_before = false;
  for (;;) {
    if (out->failed) return kExitTrouble;
    // Set when the loop below cut both keys of the lines it left and
    // compared them.
    bool cut = false;
    int c = 0;
    if (paired_before) {
      // As in sidecmp: after a pair, pairs of lines with one key take a loop
      // of their own. It leaves the first other pair, or one whose left key
      // does not plainly ascend, to the steps below, both lines read.
      NextLine next_l, next_r;
      while (peek_line(left, &next_l) && peek_line(right, &next_r)) {
        take_line(left, next_l);
        take_line(right, next_r);
        line_l = next_l.line;
        line_r = next_r.line;
        have_l = have_r = true;
        if (extract_key<kFields>(line_l, fields_l, keys_l) >= 0 ||
            extract_key<kFields>(line_r, fields_r, keys_r) >= 0) {
          break;
        }
        compared = cut = true;
        c = compare_keys(keys_l, keys_r, n);
        if (c != 0 || compare_line_key<kFields>(previous_line(left), fields_l,
                                                keys_l) > 0) {
          break;
        }
        order_check_accept(&check_l, left);
        order_check_accept(&check_r, right);
        print_matched(out, line_r, mode);
        previous_key_valid = true;
        have_l = have_r = false;
        cut = false;
        if (out->failed) return kExitTrouble;
      }
    }
    if (!cut) {
      if (!read_missing_lines(left, &line_l, &have_l, right, &line_r, &have_r,
                              r)) {
        return kExitTrouble;
      }
      if (!have_l || !have_r) break;
      if (!cut_both_keys<kFields>(left, line_l, fields_l, keys_l, right, line_r,
                                  fields_r, keys_r, r)) {
        return kExitTrouble;
      }
      compared = true;
      c = compare_keys(keys_l, keys_r, n);
    }
    bool left_ascends = check_order<kFields>(&check_l, left, keys_l);
    if (!left_ascends) status = kExitTrouble;
    if (c == 0 && paired_before && left_ascends) {
      // As in sidecmp: both pairs had one key each, so the right input
      // ascends as the left one does.
      order_check_accept(&check_r, right);
    } else if (!check_order<kFields>(&check_r, right, keys_r)) {
      status = kExitTrouble;
    }
    paired_before = c == 0;
    if (c == 0) {
      print_matched(out, line_r, mode);
      previous_key_valid = true;
      have_l = false;
      have_r = false;
    } else if (previous_key_valid && (c > 0 || status != kExitOk) &&
               extract_key<kFields>(previous_line(right), fields_r,
                                    previous_key) < 0 &&
               compare_keys(previous_key, keys_r, n) == 0) {
      // A further right duplicate of a key already matched, while the left
      // side has moved past it. Tested before the sign of c, but where c < 0
      // only after a fault: until then the left keys ascend, so the left
      // key is not less than the remembered one, and a right key above the
      // left key is above the remembered one too.
      print_matched(out, line_r, mode);
      have_r = false;
    } else if (c < 0) {
      previous_key_valid = false;
      have_l = false;
    } else {
      print_unmatched(out, line_r, mode);
      previous_key_valid = false;
      have_r = false;
    }
  }
  if (have_l && range->right_more) {
    status = worse_status(
        status, pass_left_before_greater(left, line_l, fields_l, &check_l,
                                         keys_l, &previous_key_valid, r));
  } else if (have_l) {
    status = worse_status(
        status, check_rest_of_left(left, line_l, &check_l, keys_l, r));
  } else if (have_r && range->left_more) {
    status = worse_status(
        status, pass_right_before_greater(right, line_r, fields_r, mode,
                                          &check_r, keys_r, previous_key,
                                          &previous_key_valid, out, r));
  } else if (have_r) {
    // The lines the remembered key came from leave the buffer now: copy it.
    // A key carried in holds only while no line was compared here.
    if (compared) remembered = nullptr;
    if (previous_key_valid && remembered == nullptr) {
      extract_key(previous_line(right), fields_r, previous_key);
      copy_key(&carried, previous_key, n);
      remembered = &carried;
    }
    const KeyCopy* key = previous_key_valid ? remembered : nullptr;
    passed_with_key = key != nullptr;
    status = worse_status(status, drain_right(right, line_r, fields_r, key,
                                              mode, &check_r, keys_r, out, r));
  }
  range->passed_over = check_l.passed_over || check_r.passed_over;
  if (to != nullptr) {
    to->compared = compared || (have_l && range->right_more) ||
                   (have_r && range->left_more);
    to->previous_key_valid = previous_key_valid;
    to->passed_since = passed_with_key;
    to->passed_right = right->line_number > first_right_line;
    if (passed_with_key) {
      std::swap(to->key, carried);
    } else if (previous_key_valid && right->line_number > 0) {
      // The right part's last line has the key of the last match.
      std::string_view last(right->buf + right->line_start,
                            std::min(right->line_length, right->keep_previous));
      extract_key(last, fields_r, previous_key);
      copy_key(&to->key, previous_key, n);
    }
  }
  return status;
}

}  // namespace

int merge_select_sources(LineSource* left, LineSource* right,
                         const KeyFields& fields_l, const KeyFields& fields_r,
                         SelectMode mode, Output* out, const Reporter* r,
                         RangeMerge* range) {
  auto merge = fields_l.n == 1 ? merge_fields<1> : merge_fields<0>;
  return merge(left, right, fields_l, fields_r, mode, out, r, range);
}

MergeJob merge_select_job(const KeyFields& fields_l, const KeyFields& fields_r,
                          SelectMode mode) {
  MergeJob job;
  job.fields_l = fields_l;
  job.fields_r = fields_r;
  job.merge = [fields_l, fields_r, mode](LineSource* left, LineSource* right,
                                         Output* to, const Reporter* say,
                                         RangeMerge* range) {
    return merge_select_sources(left, right, fields_l, fields_r, mode, to, say,
                                range);
  };
  job.make_carry = [] { return std::make_unique<SelectCarry>(); };
  return job;
}

int merge_select(const KeyFields& fields_l, const KeyFields& fields_r,
                 const char* input_file_l, const char* input_file_r,
                 SelectMode mode, Output* out, const Reporter* r) {
  MergeJob job = merge_select_job(fields_l, fields_r, mode);
  return merge_files(
      input_file_l, key_extent(fields_l), input_file_r, key_extent(fields_r),
      out, r, [&](LineSource* left, LineSource* right) {
        ParallelSettings settings;
        if (mode == SelectMode::kMatched) {
          settings.range_bytes = kRangeBytesPrintingMost;
        }
        if (int threads = parallel_threads(left, right, out, settings)) {
          return merge_in_parallel(job, left, right, out, r, settings, threads);
        }
        return job.merge(left, right, out, r, nullptr);
      });
}
