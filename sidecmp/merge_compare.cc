#include "merge_compare.h"

#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/parallel_merge.h"

namespace {

void print_left_only(Output* out, std::string_view line, CompareMode mode) {
  if (mode == CompareMode::kAll) {
    emit_line(out, line, kMarkerLeftOnly);
  } else if (mode == CompareMode::kLeftOnly) {
    emit_line(out, line);
  }
}

void print_right_only(Output* out, std::string_view line, CompareMode mode) {
  if (mode == CompareMode::kAll) {
    emit_line(out, kMarkerRightOnly, line);
  } else if (mode == CompareMode::kRightOnly) {
    emit_line(out, line);
  }
}

void print_same(Output* out, std::string_view left, std::string_view right,
                CompareMode mode) {
  if (mode == CompareMode::kAll) {
    emit_line(out, left, kMarkerSame, right);
  } else if (mode == CompareMode::kSame) {
    emit_line(out, left);
  }
}

void print_differ(Output* out, std::string_view left, std::string_view right,
                  CompareMode mode) {
  if (mode == CompareMode::kAll || mode == CompareMode::kDiffer)
    emit_line(out, left, kMarkerDiffer, right);
}

// Prints what is left of one input once the other has run out. Drained
// lines take part in no comparison; their keys are cut only for the order
// check. Where a greater line stands behind the other side (a key range of
// the parallel path), each line is still compared with it, so cut as in a
// round of the pairing loop.
int drain(LineSource* s, std::string_view line, bool left, bool against_greater,
          const KeyFields& fields, CompareMode mode, OrderCheck* check,
          std::string_view* key, Output* out, const Reporter* r) {
  int status = kExitOk;
  do {
    if (against_greater) {
      if (!cut_key(s, line, fields, key, r)) return kExitTrouble;
      if (!check_order(check, s, key)) status = kExitTrouble;
    } else if (!check_line_order(check, s, line, key)) {
      status = kExitTrouble;
    }
    if (left) {
      print_left_only(out, line, mode);
    } else {
      print_right_only(out, line, mode);
    }
    if (out->failed) return kExitTrouble;
  } while (read_line(s, &line));
  return read_failed(s, r) ? kExitTrouble : status;
}

// The merge, built once for keys of one field, the usual case, where the
// loops over fields fold away (a tenth of the instructions of a merge), and
// once for any number of fields (kFields 0).
template <int kFields>
int merge_fields(LineSource* left, LineSource* right, const KeyFields& fields,
                 CompareMode mode, Output* out, const Reporter* r,
                 RangeMerge* range) {
  int n = field_count<kFields>(fields);
  RangeMerge whole;
  if (range == nullptr) range = &whole;
  std::vector<std::string_view> keys(2 * static_cast<size_t>(n));
  std::string_view* keys_l = keys.data();
  std::string_view* keys_r = keys_l + n;
  OrderCheck check_l, check_r;
  order_check_init(&check_l, left, fields, false, r);
  order_check_init(&check_r, right, fields, false, r);
  int status = kExitOk;
  std::string_view line_l, line_r;
  bool have_l = false, have_r = false;
  // Whether the last round paired two lines, which both advanced.
  bool paired_before = false;
  for (;;) {
    if (out->failed) return kExitTrouble;
    if (paired_before) {
      // After a pair most lines pair again, with the same line: such pairs
      // take a loop of their own, with only the steps they need. The right
      // line is not searched for: where the bytes of the left line and its
      // line feed come next on the right too, so does the same line. (The
      // loop took a merge of mostly equal lines from 104 to 80 million
      // instructions, callgrind.) The first pair that is not one, or whose
      // left key does not plainly ascend, is taken by the steps below, both
      // lines read.
      NextLine next_l, next_r;
      while (peek_line(left, &next_l)) {
        size_t span = next_l.end + 1 - left->begin;
        const char* bytes_r = right->buf + right->begin;
        if (right->begin + span <= right->fast_end &&
            same_bytes(std::string_view(left->buf + left->begin, span),
                       std::string_view(bytes_r, span))) {
          take_line(left, next_l);
          take_line_like(right, span, next_l.line.size());
          line_l = next_l.line;
          line_r = std::string_view(bytes_r, line_l.size());
        } else {
          if (!peek_line(right, &next_r)) break;
          take_line(left, next_l);
          take_line(right, next_r);
          line_l = next_l.line;
          line_r = next_r.line;
          have_l = have_r = true;
          break;
        }
        have_l = have_r = true;
        if (extract_key<kFields>(line_l, fields, keys_l) >= 0 ||
            compare_line_key<kFields>(previous_line(left), fields, keys_l) >=
                0) {
          break;
        }
        order_check_accept(&check_l, left);
        order_check_accept(&check_r, right);
        print_same(out, line_l, line_r, mode);
        have_l = have_r = false;
        if (out->failed) return kExitTrouble;
      }
    }
    if (!read_missing_lines(left, &line_l, &have_l, right, &line_r, &have_r,
                            r)) {
      return kExitTrouble;
    }
    if (!have_l || !have_r) break;
    if (!cut_both_keys<kFields>(left, line_l, fields, keys_l, right, line_r,
                                fields, keys_r, r)) {
      return kExitTrouble;
    }
    // Both keys are cut at the same places, so equal lines have equal keys.
    bool same = same_bytes(line_l, line_r);
    int c = same ? 0 : compare_keys(keys_l, keys_r, n);
    bool left_ascends = check_order<kFields>(&check_l, left, keys_l);
    if (!left_ascends) status = kExitTrouble;
    if (c == 0 && paired_before && left_ascends) {
      // The previous lines had one key and so do these: the right input
      // ascends as the left one does. Most lines pair in a typical run, so
      // this spares most right-side checks (about a tenth of the
      // instructions of a merge).
      order_check_accept(&check_r, right);
    } else if (!check_order<kFields>(&check_r, right, keys_r)) {
      status = kExitTrouble;
    }
    paired_before = c == 0;
    if (c < 0) {
      print_left_only(out, line_l, mode);
      have_l = false;
    } else if (c > 0) {
      print_right_only(out, line_r, mode);
      have_r = false;
    } else {
      if (same) {
        print_same(out, line_l, line_r, mode);
      } else {
        print_differ(out, line_l, line_r, mode);
      }
      have_l = false;
      have_r = false;
    }
  }
  if (have_r) {
    status =
        worse_status(status, drain(right, line_r, false, range->left_more,
                                   fields, mode, &check_r, keys_r, out, r));
  } else if (have_l) {
    status =
        worse_status(status, drain(left, line_l, true, range->right_more,
                                   fields, mode, &check_l, keys_l, out, r));
  }
  range->passed_over = check_l.passed_over || check_r.passed_over;
  return status;
}

}  // namespace

int merge_compare_sources(LineSource* left, LineSource* right,
                          const KeyFields& fields, CompareMode mode,
                          Output* out, const Reporter* r, RangeMerge* range) {
  auto merge = fields.n == 1 ? merge_fields<1> : merge_fields<0>;
  return merge(left, right, fields, mode, out, r, range);
}

MergeJob merge_compare_job(const KeyFields& fields, CompareMode mode) {
  MergeJob job;
  job.fields_l = job.fields_r = fields;
  job.merge = [fields, mode](LineSource* left, LineSource* right, Output* to,
                             const Reporter* say, RangeMerge* range) {
    return merge_compare_sources(left, right, fields, mode, to, say, range);
  };
  return job;
}

int merge_compare(const KeyFields& fields, const char* input_file_l,
                  const char* input_file_r, CompareMode mode, Output* out,
                  const Reporter* r) {
  MergeJob job = merge_compare_job(fields, mode);
  size_t keep = key_extent(fields);
  return merge_files(
      input_file_l, keep, input_file_r, keep, out, r,
      [&](LineSource* left, LineSource* right) {
        ParallelSettings settings;
        if (mode == CompareMode::kAll || mode == CompareMode::kSame) {
          settings.range_bytes = kRangeBytesPrintingMost;
        }
        if (int threads = parallel_threads(left, right, out, settings)) {
          return merge_in_parallel(job, left, right, out, r, settings, threads);
        }
        return job.merge(left, right, out, r, nullptr);
      });
}
