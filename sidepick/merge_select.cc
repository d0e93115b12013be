#include "merge_select.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/merge_job.h"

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

// The classes, in the order of their files (ClassOutputs): absent, what
// mode 1 prints, and present, mode 2's.
enum Class { kAbsent, kPresent };

// Where each class goes: to standard output where the mode names it, and
// to its file where it has one.
struct Printers {
  Output* to[2][2] = {};
  /// Some output takes the class: the other class costs a count alone.
  bool wanted[2] = {};
  uint64_t* counts = nullptr;
  /// A write failed.
  bool failed = false;
};

Printers printers(Output* out, SelectMode mode, RangeMerge* range) {
  Printers p;
  p.to[kAbsent][0] = mode == SelectMode::kUnmatched ? out : nullptr;
  p.to[kPresent][0] = mode == SelectMode::kMatched ? out : nullptr;
  p.to[kAbsent][1] = range->classes[kAbsent];
  p.to[kPresent][1] = range->classes[kPresent];
  p.counts = range->counts;
  for (int c : {kAbsent, kPresent}) {
    p.wanted[c] = p.to[c][0] != nullptr || p.to[c][1] != nullptr;
  }
  return p;
}

void print_line(Printers* p, Class c, std::string_view line) {
  ++p->counts[c];
  if (!p->wanted[c]) return;
  for (Output* out : p->to[c]) {
    if (out == nullptr) continue;
    emit_line(out, line);
    if (output_stops(out)) p->failed = true;
  }
}

void print_matched(Printers* p, std::string_view line) {
  print_line(p, kPresent, line);
}

void print_unmatched(Printers* p, std::string_view line) {
  print_line(p, kAbsent, line);
}

// The state the steps of one selection share.
struct Select {
  Select(LineSource* l, LineSource* r, const KeyFields& key_fields_l,
         const KeyFields& key_fields_r, const Printers& printers,
         const Reporter* reporter)
      : left(l),
        right(r),
        fields_l(key_fields_l),
        fields_r(key_fields_r),
        print(printers),
        say(reporter),
        keys(3 * static_cast<size_t>(key_fields_l.n)),
        keys_l(keys.data()),
        keys_r(keys_l + key_fields_l.n),
        previous_key(keys_r + key_fields_l.n),
        first_right_line(r->line_number) {
    order_check_init(&check_l, left, fields_l, true, say);
    order_check_init(&check_r, right, fields_r, true, say);
    // The right key is given as its starts alone.
    check_r.starts_only = true;
  }
  LineSource* left;
  LineSource* right;
  const KeyFields& fields_l;
  const KeyFields& fields_r;
  Printers print;
  const Reporter* say;
  std::vector<std::string_view> keys;
  std::string_view* keys_l;
  std::string_view* keys_r;
  // While it is valid, the key of the last match is the key of the right
  // line before the current one, which the source keeps: cutting it again
  // when needed is cheaper than copying it at every match (a seventh of the
  // instructions of a merge of mostly matching lines).
  std::string_view* previous_key;
  bool previous_key_valid = false;
  /// The remembered key where it is not the previous right line's: carried
  /// in, or copied for the drain.
  KeyCopy carried;
  const KeyCopy* remembered = nullptr;
  OrderCheck check_l, check_r;
  std::string_view line_l, line_r;
  /// The current line of a side is read and not yet dealt with.
  bool have_l = false, have_r = false;
  /// Two lines were compared; the last round paired two lines, which both
  /// advanced; right lines were passed with a remembered key.
  bool compared = false;
  bool paired_before = false;
  bool passed_with_key = false;
  uint64_t first_right_line;
  int status = kExitOk;
};

// Whether the remembered key is valid and equals the key of the current
// right line, in keys_r.
template <int kFields>
bool remembered_key_matches(Select* m) {
  return m->previous_key_valid &&
         extract_key<kFields>(previous_line(m->right), m->fields_r,
                              m->previous_key) < 0 &&
         compare_keys(m->previous_key, m->keys_r,
                      field_count<kFields>(m->fields_r)) == 0;
}

// How a run of matching pairs left the round.
enum class Run {
  /// The round goes on from its start.
  kLeft,
  /// Both keys of the pair left are cut and ordered (|c|).
  kLeftOrdered,
  /// Output has failed.
  kFailed,
};

// As in sidecmp: after a pair, pairs of lines with one key take a step of
// their own. It leaves the first other pair, or one whose left key does
// not plainly ascend, to the round's steps, both lines read.
template <int kFields>
Run match_run(Select* m, int* c) {
  // Entered after a match: lines were compared, and the remembered key is
  // valid, so neither is set again for each pair.
  while (read_both_in_buffer(m->left, m->right, &m->line_l, &m->line_r)) {
    Run leave = Run::kLeft;
    if (extract_key<kFields>(m->line_l, m->fields_l, m->keys_l) < 0 &&
        extract_key<kFields>(m->line_r, m->fields_r, m->keys_r) < 0) {
      *c =
          compare_keys(m->keys_l, m->keys_r, field_count<kFields>(m->fields_l));
      if (*c == 0 && order_check_plainly_ascends<kFields>(&m->check_l, m->left,
                                                          m->keys_l)) {
        // One key on both sides, as in the pair before: the right input
        // ascends as the left one does.
        order_check_accept(&m->check_r, m->right);
        print_matched(&m->print, m->line_r);
        if (m->print.failed) return Run::kFailed;
        continue;
      }
      leave = Run::kLeftOrdered;
    }
    m->have_l = m->have_r = true;
    return leave;
  }
  return Run::kLeft;
}

// Cuts the keys of both current lines and orders them (|c|). False when a
// line is too short for its key.
template <int kFields>
bool cut_and_order(Select* m, int* c) {
  if (!cut_both_keys<kFields>(m->left, m->line_l, m->fields_l, m->keys_l,
                              m->right, m->line_r, m->fields_r, m->keys_r,
                              m->say)) {
    return false;
  }
  m->compared = true;
  *c = compare_keys(m->keys_l, m->keys_r, field_count<kFields>(m->fields_l));
  return true;
}

// Checks that each input ascends, given the order |c| of the two keys.
template <int kFields>
void check_both_orders(Select* m, int c) {
  bool left_ascends = check_order<kFields>(&m->check_l, m->left, m->keys_l);
  if (!left_ascends) m->status = kExitTrouble;
  if (c == 0 && m->paired_before && left_ascends) {
    // As in sidecmp: both pairs had one key each, so the right input
    // ascends as the left one does.
    order_check_accept(&m->check_r, m->right);
  } else if (!check_order<kFields>(&m->check_r, m->right, m->keys_r)) {
    m->status = kExitTrouble;
  }
  m->paired_before = c == 0;
}

// Equal keys: the right line is matched, and its key remembered.
void match(Select* m) {
  print_matched(&m->print, m->line_r);
  m->previous_key_valid = true;
  m->have_l = false;
  m->have_r = false;
}

// A further right duplicate of a key already matched, while the left side
// has moved past it.
void match_again(Select* m) {
  print_matched(&m->print, m->line_r);
  m->have_r = false;
}

// The left key is the smaller: the left line goes, and so does the
// remembered key.
void pass_left(Select* m) {
  m->previous_key_valid = false;
  m->have_l = false;
}

// The right key is the smaller: the right line is unmatched.
void pass_right(Select* m) {
  print_unmatched(&m->print, m->line_r);
  m->previous_key_valid = false;
  m->have_r = false;
}

// Once the right input is done every result is printed, but a left line
// out of order would have made them wrong: the rest of the left input is
// read for the order check alone, up to its first fault. A line too short
// for its key is passed over, as in a drain.
int check_rest_of_left(Select* m) {
  return drain_lines(m->left, m->line_l, m->say, [&](std::string_view line) {
    return check_line_order(&m->check_l, m->left, line, m->keys_l)
               ? Drained::kOk
               : Drained::kStop;
  });
}

// In a key range of the parallel path whose right part is done while a
// right line with a greater key stands behind it: every left line left
// orders before that line, as in a round where c < 0.
int pass_left_before_greater(Select* m) {
  return drain_lines(m->left, m->line_l, m->say, [&](std::string_view line) {
    if (!cut_key(m->left, line, m->fields_l, m->keys_l, m->say)) {
      return Drained::kStop;
    }
    bool ascends = check_order(&m->check_l, m->left, m->keys_l);
    m->previous_key_valid = false;
    return ascends ? Drained::kOk : Drained::kFault;
  });
}

// The same with the sides swapped: every right line left orders before
// the left line behind, as in a round where c > 0.
int pass_right_before_greater(Select* m) {
  return drain_lines(m->right, m->line_r, m->say, [&](std::string_view line) {
    if (!cut_key(m->right, line, m->fields_r, m->keys_r, m->say)) {
      return Drained::kStop;
    }
    bool ascends = check_order(&m->check_r, m->right, m->keys_r);
    if (remembered_key_matches<0>(m)) {
      print_matched(&m->print, line);
    } else {
      print_unmatched(&m->print, line);
      m->previous_key_valid = false;
    }
    if (m->print.failed) return Drained::kStop;
    return ascends ? Drained::kOk : Drained::kFault;
  });
}

// Once the left input is done, every right line left is compared with the
// remembered key, which stays as it is; without one, nothing is cut but for
// the order check.
int drain_right(Select* m) {
  // The lines the remembered key came from leave the buffer now: copy it.
  // A key carried in holds only while no line was compared here.
  if (m->compared) m->remembered = nullptr;
  if (m->previous_key_valid && m->remembered == nullptr) {
    extract_key(previous_line(m->right), m->fields_r, m->previous_key);
    copy_key(&m->carried, m->previous_key, m->fields_r.n);
    m->remembered = &m->carried;
  }
  const KeyCopy* key = m->previous_key_valid ? m->remembered : nullptr;
  m->passed_with_key = key != nullptr;
  return drain_lines(m->right, m->line_r, m->say, [&](std::string_view line) {
    Drained result = Drained::kOk;
    if (key != nullptr) {
      if (!cut_key(m->right, line, m->fields_r, m->keys_r, m->say)) {
        return Drained::kStop;
      }
      if (!check_order(&m->check_r, m->right, m->keys_r)) {
        result = Drained::kFault;
      }
      if (compare_keys(key->fields.data(), m->keys_r, m->fields_r.n) == 0) {
        print_matched(&m->print, line);
      } else {
        print_unmatched(&m->print, line);
      }
    } else {
      if (!check_line_order(&m->check_r, m->right, line, m->keys_r)) {
        result = Drained::kFault;
      }
      print_unmatched(&m->print, line);
    }
    return m->print.failed ? Drained::kStop : result;
  });
}

// Takes the remembered key from the ranges before, where there is one.
void take_carry(Select* m, SelectCarry* from) {
  if (from == nullptr || !from->previous_key_valid) return;
  m->previous_key_valid = true;
  if (from->passed_since) {
    std::swap(m->carried, from->key);
    m->remembered = &m->carried;
  }
}

// Leaves the state at the end for the ranges after, which |range| says
// this one had behind its parts.
void leave_carry(Select* m, const RangeMerge& range, SelectCarry* to) {
  to->compared = m->compared || (m->have_l && range.right_more) ||
                 (m->have_r && range.left_more);
  to->previous_key_valid = m->previous_key_valid;
  to->passed_since = m->passed_with_key;
  to->passed_right = m->right->line_number > m->first_right_line;
  if (m->passed_with_key) {
    std::swap(to->key, m->carried);
  } else if (m->previous_key_valid && m->right->line_number > 0) {
    // The right part's last line has the key of the last match.
    extract_key(kept_current_line(m->right), m->fields_r, m->previous_key);
    copy_key(&to->key, m->previous_key, m->fields_r.n);
  }
}

// The merge, built once for keys of one field, the usual case, where the
// loops over fields fold away, and once for any number of fields (kFields
// 0).
template <int kFields>
int merge_fields(LineSource* left, LineSource* right, const KeyFields& fields_l,
                 const KeyFields& fields_r, SelectMode mode, Output* out,
                 const Reporter* r, RangeMerge* range) {
  RangeMerge whole;
  if (range == nullptr) range = &whole;
  Select m(left, right, fields_l, fields_r, printers(out, mode, range), r);
  take_carry(&m, static_cast<SelectCarry*>(range->from));
  for (;;) {
    if (output_stops(out) || m.print.failed) return kExitTrouble;
    int c = 0;
    Run run = m.paired_before ? match_run<kFields>(&m, &c) : Run::kLeft;
    if (run == Run::kFailed) return kExitTrouble;
    if (run == Run::kLeft) {
      if (!read_missing_lines(left, &m.line_l, &m.have_l, right, &m.line_r,
                              &m.have_r, r)) {
        return kExitTrouble;
      }
      if (!m.have_l || !m.have_r) break;
      if (!cut_and_order<kFields>(&m, &c)) return kExitTrouble;
    }
    check_both_orders<kFields>(&m, c);
    if (c == 0) {
      match(&m);
    } else if ((c > 0 || m.status != kExitOk) &&
               remembered_key_matches<kFields>(&m)) {
      // Tested before the sign of c, but where c < 0 only after a fault:
      // until then the left keys ascend, so the left key is not less than
      // the remembered one, and a right key above the left key is above
      // the remembered one too.
      match_again(&m);
    } else if (c < 0) {
      pass_left(&m);
    } else {
      pass_right(&m);
    }
  }
  int drained = kExitOk;
  if (m.have_l && range->right_more) {
    drained = pass_left_before_greater(&m);
  } else if (m.have_l) {
    drained = check_rest_of_left(&m);
  } else if (m.have_r && range->left_more) {
    drained = pass_right_before_greater(&m);
  } else if (m.have_r) {
    drained = drain_right(&m);
  }
  m.status = worse_status(m.status, drained);
  range->passed_over = m.check_l.passed_over || m.check_r.passed_over;
  if (range->to != nullptr) {
    leave_carry(&m, *range, static_cast<SelectCarry*>(range->to));
  }
  return m.status;
}

// Prints the classes --sort found by key (KeyClasses), each in key order,
// through the printers the merge prints them with.
int print_joined(const std::vector<JoinedLine>* classes, SelectMode mode,
                 Output* out, RangeMerge* range) {
  Printers print = printers(out, mode, range);
  uint64_t counted[kClassCount] = {};
  print.counts = counted;
  for (Class c : {kAbsent, kPresent}) {
    for (const JoinedLine& l : classes[c]) {
      if (output_stops(out) || print.failed) return kExitTrouble;
      print_line(&print, c, l.line);
    }
  }
  return output_stops(out) || print.failed ? kExitTrouble : kExitOk;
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
  if (mode == SelectMode::kMatched) {
    job.settings.range_bytes = kRangeBytesPrintingMost;
  }
  job.join.kind = JoinKind::kPick;
  job.join.stdout_class = mode == SelectMode::kUnmatched ? kAbsent
                          : mode == SelectMode::kMatched ? kPresent
                                                         : -1;
  job.join.print = [mode](const std::vector<JoinedLine>* classes, Output* to,
                          RangeMerge* range) {
    return print_joined(classes, mode, to, range);
  };
  return job;
}

int merge_select(const KeyFields& fields_l, const KeyFields& fields_r,
                 const char* input_file_l, const char* input_file_r,
                 SelectMode mode, Output* out, const Reporter* r) {
  return run_merge_job(merge_select_job(fields_l, fields_r, mode), input_file_l,
                       input_file_r, out, r);
}
