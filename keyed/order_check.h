// Watches that the keys of one input come in ascending order. The merges
// rely on it and would print a wrong result without a word otherwise.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "keys.h"
#include "line_source.h"

struct Reporter;

/// No line checked yet. Neither equal to a line number nor one short of one,
/// so the first key takes the slow path, where it has no key before it.
inline constexpr uint64_t kNoLine = UINT64_MAX;

struct OrderCheck {
  /// A copy, read on every line: one load nearer than the caller's (2 to 4
  /// per mille of a merge's instructions, callgrind).
  KeyFields fields;
  /// Whether equal keys may follow each other (sidepick) or are a
  /// duplicate (sidecmp).
  bool allow_equal = false;
  /// Whether the key is given as its starts alone (sidepick's right key),
  /// as a message that names its operands then shows it.
  bool starts_only = false;
  const Reporter* reporter = nullptr;
  /// Number of the line whose key was checked last, or kNoLine.
  uint64_t last_line = kNoLine;
  /// The last key, copied when the line after it could not be cut and so
  /// the line holding it will leave the buffer.
  KeyCopy stored;
  bool use_stored = false;
  /// The previous line's key, cut again.
  std::vector<std::string_view> previous;
  /// Set once a fault in this input has been reported.
  bool reported = false;
  /// Set once a line too short for its key has been passed over.
  bool passed_over = false;
};

/// Sets |check| up for |s|, whose previous line must keep its key bytes
/// (keep_previous of at least key_extent). A source resumed after earlier
/// data lines checks its first key against the line before.
void order_check_init(OrderCheck* check, const LineSource* s,
                      const KeyFields& fields, bool allow_equal,
                      const Reporter* reporter);

bool check_order_slow(OrderCheck* check, const LineSource* s,
                      const std::string_view* key);

/// Whether |key|, cut from the current line of |s|, follows the previous
/// line's key as the input's order wants (ascending; or equal, where equal
/// keys may follow each other); if so, takes it as checked. False leaves
/// it to check_order, which tells a fault from what only looks like one.
/// The fast runs of the merges ask this, so that the rule lives here alone.
template <int kFields = 0>
inline bool order_check_plainly_ascends(OrderCheck* check, const LineSource* s,
                                        const std::string_view* key) {
  if (check->last_line + 1 != s->line_number) return false;
  int order = compare_line_key<kFields>(previous_line(s), check->fields, key);
  if (order < 0 || (order == 0 && check->allow_equal)) {
    check->last_line = s->line_number;
    check->use_stored = false;
    return true;
  }
  return false;
}

/// Checks |key|, cut from the current line of |s|, against the key
/// before it. The first fault in an input is reported; false on any fault.
/// A line checked already passes. A merge that knows its number of fields
/// when it is built passes it as kFields.
template <int kFields = 0>
inline bool check_order(OrderCheck* check, const LineSource* s,
                        const std::string_view* key) {
  if (check->last_line == s->line_number) return true;
  // Kept inline for the usual case, where the key before is the previous
  // line's: a fifth of the instructions of a merge.
  if (order_check_plainly_ascends<kFields>(check, s, key)) return true;
  return check_order_slow(check, s, key);
}

/// The same for a current line the merge itself does not cut: a line too
/// short for its key is passed over. |key| is room for n fields.
bool check_line_order(OrderCheck* check, const LineSource* s,
                      std::string_view line, std::string_view* key);

/// Takes the key of the current line as in order, when the caller knows it
/// is.
inline void order_check_accept(OrderCheck* check, const LineSource* s) {
  check->last_line = s->line_number;
  check->use_stored = false;
}
