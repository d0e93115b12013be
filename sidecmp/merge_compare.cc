#include "merge_compare.h"

#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/merge_job.h"

namespace {

// Where each class goes: with its marker, every class to standard output
// (no mode, no class file); bare, to standard output where the mode names
// it and to its file where it has one.
struct Printers {
  Output* marked = nullptr;
  Output* bare[kClassCount][2] = {};
  /// Some output takes the class bare (|some_bare|) or at all
  /// (|wanted|): most runs print one class or none of the same lines,
  /// which then cost a count alone.
  bool some_bare[kClassCount] = {};
  bool wanted[kClassCount] = {};
  uint64_t* counts = nullptr;
  /// A write failed.
  bool failed = false;
};

Printers printers(Output* out, CompareMode mode, const RangeMerge& range) {
  Printers p;
  bool files = false;
  for (int c = 0; c < kClassCount; ++c) {
    p.bare[c][1] = range.classes[c];
    if (range.classes[c] != nullptr) files = true;
    if (static_cast<int>(mode) == c) p.bare[c][0] = out;
  }
  if (mode == CompareMode::kAll && !files) p.marked = out;
  for (int c = 0; c < kClassCount; ++c) {
    p.some_bare[c] = p.bare[c][0] != nullptr || p.bare[c][1] != nullptr;
    p.wanted[c] = p.marked != nullptr || p.some_bare[c];
  }
  return p;
}

enum Class { kLeftOnly, kRightOnly, kSame, kDiffer };

template <typename... Parts>
void emit_bare(Printers* p, Class c, Parts... parts) {
  if (!p->some_bare[c]) return;
  for (Output* out : p->bare[c]) {
    if (out == nullptr) continue;
    emit_line(out, parts...);
    if (output_stops(out)) p->failed = true;
  }
}

template <typename... Parts>
void emit_marked(Printers* p, Parts... parts) {
  emit_line(p->marked, parts...);
  if (p->marked->failed) p->failed = true;
}

void print_left_only(Printers* p, std::string_view line) {
  ++p->counts[kLeftOnly];
  if (!p->wanted[kLeftOnly]) return;
  if (p->marked != nullptr) emit_marked(p, line, kMarkerLeftOnly);
  emit_bare(p, kLeftOnly, line);
}

void print_right_only(Printers* p, std::string_view line) {
  ++p->counts[kRightOnly];
  if (!p->wanted[kRightOnly]) return;
  if (p->marked != nullptr) emit_marked(p, kMarkerRightOnly, line);
  emit_bare(p, kRightOnly, line);
}

void print_same(Printers* p, std::string_view left, std::string_view right) {
  ++p->counts[kSame];
  if (!p->wanted[kSame]) return;
  if (p->marked != nullptr) emit_marked(p, left, kMarkerSame, right);
  emit_bare(p, kSame, left);
}

void print_differ(Printers* p, std::string_view left, std::string_view right) {
  ++p->counts[kDiffer];
  if (!p->wanted[kDiffer]) return;
  if (p->marked != nullptr) emit_marked(p, left, kMarkerDiffer, right);
  emit_bare(p, kDiffer, left, kMarkerDiffer, right);
}

// The state the steps of one merge share.
struct Compare {
  Compare(LineSource* l, LineSource* r, const KeyFields& key_fields,
          const Printers& printers, const std::vector<ByteSpan>& spans,
          const Reporter* reporter)
      : left(l),
        right(r),
        fields(key_fields),
        print(printers),
        left_out(spans),
        say(reporter),
        keys(2 * static_cast<size_t>(key_fields.n)),
        keys_l(keys.data()),
        keys_r(keys.data() + key_fields.n) {
    order_check_init(&check_l, left, fields, false, say);
    order_check_init(&check_r, right, fields, false, say);
  }
  LineSource* left;
  LineSource* right;
  const KeyFields& fields;
  Printers print;
  /// Bytes left out of the comparison of lines with equal keys (joined
  /// spans).
  const std::vector<ByteSpan>& left_out;
  const Reporter* say;
  std::vector<std::string_view> keys;
  std::string_view* keys_l;
  std::string_view* keys_r;
  OrderCheck check_l, check_r;
  std::string_view line_l, line_r;
  /// The current line of a side is read and not yet dealt with.
  bool have_l = false, have_r = false;
  /// The last round paired two lines, which both advanced.
  bool paired_before = false;
  int status = kExitOk;
};

// Whether two lines that are not the same bytes are the same outside the
// bytes left out, keys included: they then pair as the same.
template <int kFields>
bool same_but_left_out(Compare* m) {
  // The bytes left out may hold key bytes, or the bytes that make a line
  // long enough for its key: the keys are cut and compared.
  return !m->left_out.empty() &&
         lines_agree_outside(m->line_l, m->line_r, m->left_out) &&
         extract_key<kFields>(m->line_l, m->fields, m->keys_l) < 0 &&
         extract_key<kFields>(m->line_r, m->fields, m->keys_r) < 0 &&
         compare_keys(m->keys_l, m->keys_r, field_count<kFields>(m->fields)) ==
             0;
}

// After a pair most lines pair again, with the same line: such pairs take a
// step of their own, with only the work they need. The right line is not
// searched for where the left line's bytes come next on the right too (this
// step took a merge of mostly equal lines from 104 to 80 million
// instructions, callgrind). The first pair that is not one, or whose left
// key does not plainly ascend, is left to the round's steps, both lines
// read. False once output has failed. Kept out of line, where the search
// for line ends keeps its constants in registers: 2 to 8% fewer
// instructions per merge than inlined (callgrind).
template <int kFields>
KEYED_NOINLINE bool pair_run_of_same_lines(Compare* m) {
  bool same = false;
  while (read_both_in_buffer_alike(m->left, m->right, &m->line_l, &m->line_r,
                                   &same)) {
    m->have_l = m->have_r = true;
    if ((!same && !same_but_left_out<kFields>(m)) ||
        extract_key<kFields>(m->line_l, m->fields, m->keys_l) >= 0 ||
        !order_check_plainly_ascends<kFields>(&m->check_l, m->left,
                                              m->keys_l)) {
      return true;
    }
    // The same line on both sides, or the same outside the bytes left out,
    // keys included: the right input ascends as the left does.
    order_check_accept(&m->check_r, m->right);
    print_same(&m->print, m->line_l, m->line_r);
    m->have_l = m->have_r = false;
    if (m->print.failed) return false;
  }
  return true;
}

// Cuts the keys of both current lines and orders them (|c|), checking that
// each input ascends. False when a line is too short for its key.
template <int kFields>
bool cut_and_order(Compare* m, int* c, bool* same) {
  if (!cut_both_keys<kFields>(m->left, m->line_l, m->fields, m->keys_l,
                              m->right, m->line_r, m->fields, m->keys_r,
                              m->say)) {
    return false;
  }
  // Both keys are cut at the same places, so equal lines have equal keys.
  bool identical = same_bytes(m->line_l, m->line_r);
  *c = identical ? 0
                 : compare_keys(m->keys_l, m->keys_r,
                                field_count<kFields>(m->fields));
  *same = identical || (*c == 0 && !m->left_out.empty() &&
                        lines_agree_outside(m->line_l, m->line_r, m->left_out));
  bool left_ascends = check_order<kFields>(&m->check_l, m->left, m->keys_l);
  if (!left_ascends) m->status = kExitTrouble;
  if (*c == 0 && m->paired_before && left_ascends) {
    // The previous lines had one key and so do these: the right input
    // ascends as the left one does. Most lines pair in a typical run, so
    // this spares most right-side checks (about a tenth of the
    // instructions of a merge).
    order_check_accept(&m->check_r, m->right);
  } else if (!check_order<kFields>(&m->check_r, m->right, m->keys_r)) {
    m->status = kExitTrouble;
  }
  m->paired_before = *c == 0;
  return true;
}

// The left key is the smaller: the left line is left only.
void pass_left(Compare* m) {
  print_left_only(&m->print, m->line_l);
  m->have_l = false;
}

// The right key is the smaller: the right line is right only.
void pass_right(Compare* m) {
  print_right_only(&m->print, m->line_r);
  m->have_r = false;
}

// Equal keys pair the two lines, the same or differing.
void pair(Compare* m, bool same) {
  if (same) {
    print_same(&m->print, m->line_l, m->line_r);
  } else {
    print_differ(&m->print, m->line_l, m->line_r);
  }
  m->have_l = false;
  m->have_r = false;
}

// Prints what is left of one side once the other has run out. Drained
// lines take part in no comparison; their keys are cut only for the order
// check. Where a greater line stands behind the other side (a key range of
// the parallel path), each line is still compared with it, so cut as in a
// round of the pairing loop.
int drain(Compare* m, bool left, bool against_greater) {
  LineSource* s = left ? m->left : m->right;
  OrderCheck* check = left ? &m->check_l : &m->check_r;
  std::string_view* key = left ? m->keys_l : m->keys_r;
  return drain_lines(s, left ? m->line_l : m->line_r, m->say,
                     [&](std::string_view line) {
                       Drained result = Drained::kOk;
                       if (against_greater) {
                         if (!cut_key(s, line, m->fields, key, m->say))
                           return Drained::kStop;
                         if (!check_order(check, s, key))
                           result = Drained::kFault;
                       } else if (!check_line_order(check, s, line, key)) {
                         result = Drained::kFault;
                       }
                       if (left) {
                         print_left_only(&m->print, line);
                       } else {
                         print_right_only(&m->print, line);
                       }
                       return m->print.failed ? Drained::kStop : result;
                     });
}

// The merge, built once for keys of one field, the usual case, where the
// loops over fields fold away (a tenth of the instructions of a merge), and
// once for any number of fields (kFields 0).
template <int kFields>
int merge_fields(LineSource* left, LineSource* right, const KeyFields& fields,
                 CompareMode mode, const std::vector<ByteSpan>& left_out,
                 Output* out, const Reporter* r, RangeMerge* range) {
  RangeMerge whole;
  if (range == nullptr) range = &whole;
  Printers print = printers(out, mode, *range);
  print.counts = range->counts;
  Compare m(left, right, fields, print, left_out, r);
  for (;;) {
    if (output_stops(out) || m.print.failed) return kExitTrouble;
    if (m.paired_before && !pair_run_of_same_lines<kFields>(&m)) {
      return kExitTrouble;
    }
    if (!read_missing_lines(left, &m.line_l, &m.have_l, right, &m.line_r,
                            &m.have_r, r)) {
      return kExitTrouble;
    }
    if (!m.have_l || !m.have_r) break;
    int c = 0;
    bool same = false;
    if (!cut_and_order<kFields>(&m, &c, &same)) return kExitTrouble;
    if (c < 0) {
      pass_left(&m);
    } else if (c > 0) {
      pass_right(&m);
    } else {
      pair(&m, same);
    }
  }
  if (m.have_r) {
    m.status = worse_status(m.status, drain(&m, false, range->left_more));
  } else if (m.have_l) {
    m.status = worse_status(m.status, drain(&m, true, range->right_more));
  }
  range->passed_over = m.check_l.passed_over || m.check_r.passed_over;
  return m.status;
}

// Prints the classes --sort found by key (KeyClasses), each in key order,
// through the printers the merge prints them with.
int print_joined(const std::vector<JoinedLine>* classes, CompareMode mode,
                 Output* out, RangeMerge* range) {
  Printers print = printers(out, mode, *range);
  uint64_t counted[kClassCount] = {};
  print.counts = counted;
  for (const JoinedLine& l : classes[kLeftOnly]) {
    if (output_stops(out) || print.failed) return kExitTrouble;
    print_left_only(&print, l.line);
  }
  for (const JoinedLine& l : classes[kRightOnly]) {
    if (output_stops(out) || print.failed) return kExitTrouble;
    print_right_only(&print, l.line);
  }
  for (const JoinedLine& l : classes[kDiffer]) {
    if (output_stops(out) || print.failed) return kExitTrouble;
    print_differ(&print, l.line, l.partner);
  }
  return output_stops(out) || print.failed ? kExitTrouble : kExitOk;
}

}  // namespace

int merge_compare_sources(LineSource* left, LineSource* right,
                          const KeyFields& fields, CompareMode mode,
                          Output* out, const Reporter* r, RangeMerge* range,
                          const std::vector<ByteSpan>& left_out) {
  auto merge = fields.n == 1 ? merge_fields<1> : merge_fields<0>;
  return merge(left, right, fields, mode, left_out, out, r, range);
}

MergeJob merge_compare_job(const KeyFields& fields, CompareMode mode,
                           const std::vector<ByteSpan>& left_out) {
  MergeJob job;
  job.fields_l = job.fields_r = fields;
  job.merge = [fields, mode, left_out](LineSource* left, LineSource* right,
                                       Output* to, const Reporter* say,
                                       RangeMerge* range) {
    return merge_compare_sources(left, right, fields, mode, to, say, range,
                                 left_out);
  };
  if (mode == CompareMode::kAll || mode == CompareMode::kSame) {
    job.settings.range_bytes = kRangeBytesPrintingMost;
  }
  job.join.kind = JoinKind::kCompare;
  job.join.left_out = left_out;
  int number = static_cast<int>(mode);
  job.join.stdout_class = number >= 0 && number < kClassCount ? number : -1;
  job.join.marked_without_files = mode == CompareMode::kAll;
  job.join.print = [mode](const std::vector<JoinedLine>* classes, Output* to,
                          RangeMerge* range) {
    return print_joined(classes, mode, to, range);
  };
  return job;
}

int merge_compare(const KeyFields& fields, const char* input_file_l,
                  const char* input_file_r, CompareMode mode, Output* out,
                  const Reporter* r) {
  return run_merge_job(merge_compare_job(fields, mode), input_file_l,
                       input_file_r, out, r);
}
