// Steps both merges take in the same way on their two inputs.
#pragma once

#include <cstdint>
#include <string_view>

#include "exit_status.h"
#include "keys.h"
#include "line_source.h"
#include "messages.h"

struct Output;

/// Reports a read error after a read_line that gave no line. True if there
/// was one.
inline bool read_failed(const LineSource* s, const Reporter* r) {
  if (!s->bad) return false;
  report_path_error(r, s->path, s->error);
  return true;
}

/// What a drain's step made of one line.
enum class Drained {
  kOk,
  /// A fault, reported or noted: the status becomes 2, the drain goes on.
  kFault,
  /// The drain stops here, with status 2.
  kStop,
};

/// Runs |step| on |line|, the current line of |s|, then on each line after
/// it to the end of |s|: the loop of every drain. Returns the status: 2
/// after a fault, a stop or a read error (reported), else 0.
template <typename Step>
int drain_lines(LineSource* s, std::string_view line, const Reporter* r,
                Step step) {
  int status = kExitOk;
  do {
    Drained result = step(line);
    if (result == Drained::kStop) return kExitTrouble;
    if (result == Drained::kFault) status = kExitTrouble;
  } while (read_line(s, &line));
  return read_failed(s, r) ? kExitTrouble : status;
}

/// Reads a line into each side that has none, the left side first. False
/// after a read error, which is reported.
inline bool read_missing_lines(LineSource* left, std::string_view* line_l,
                               bool* have_l, LineSource* right,
                               std::string_view* line_r, bool* have_r,
                               const Reporter* r) {
  if (!*have_l) {
    *have_l = read_line(left, line_l);
    if (read_failed(left, r)) return false;
  }
  if (!*have_r) {
    *have_r = read_line(right, line_r);
    if (read_failed(right, r)) return false;
  }
  return true;
}

/// Cuts the key of |line|, the current line of |s|, reporting it when it
/// is too short for its key. False if it was.
inline bool cut_key(const LineSource* s, std::string_view line,
                    const KeyFields& fields, std::string_view* key,
                    const Reporter* r) {
  int field = extract_key(line, fields, key);
  if (field < 0) return true;
  size_t i = static_cast<size_t>(field);
  report_short_line(r, s->path, s->line_number, field, fields.starts[i],
                    fields.lengths[i], line.size());
  return false;
}

/// Cuts the keys of both current lines, field by field and the left line
/// before the right one, so the first line found too short is the one
/// reported. False if one was.
template <int kFields = 0>
inline bool cut_both_keys(const LineSource* left, std::string_view line_l,
                          const KeyFields& fields_l, std::string_view* keys_l,
                          const LineSource* right, std::string_view line_r,
                          const KeyFields& fields_r, std::string_view* keys_r,
                          const Reporter* r) {
  const int32_t* starts_l = fields_l.starts.data();
  const int32_t* lengths_l = fields_l.lengths.data();
  const int32_t* starts_r = fields_r.starts.data();
  const int32_t* lengths_r = fields_r.lengths.data();
  int n = field_count<kFields>(fields_l);
  for (int i = 0; i < n; ++i) {
    if (!cut_field(line_l, starts_l[i], lengths_l[i], &keys_l[i])) {
      report_short_line(r, left->path, left->line_number, i, starts_l[i],
                        lengths_l[i], line_l.size());
      return false;
    }
    if (!cut_field(line_r, starts_r[i], lengths_r[i], &keys_r[i])) {
      report_short_line(r, right->path, right->line_number, i, starts_r[i],
                        lengths_r[i], line_r.size());
      return false;
    }
  }
  return true;
}
