// Watches that the keys of one input come in ascending order. The merges
// rely on it and would print a wrong result without a word otherwise.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "keys.h"
#include "line_source.h"

struct OrderCheck {
  const int32_t* starts = nullptr;
  const int32_t* lengths = nullptr;
  int n = 0;
  /// Number of the line whose key was cut last; 0 before the first.
  uint64_t last_line = 0;
  /// The last key, copied when the line after it could not be cut and so
  /// the line holding it will leave the buffer.
  KeyCopy stored;
  bool use_stored = false;
  std::vector<std::string_view> scratch;
  /// Set once a fault in this input has been reported.
  bool reported = false;
};

/// Sets |check| up for the keys of |s|, and lets |s| keep of its previous
/// line only the bytes that hold the key, which is what the check needs.
void order_check_init(OrderCheck* check, LineSource* s, const int32_t* starts,
                      const int32_t* lengths, int n);

/// True if the current line of |s| has had its key checked already.
inline bool order_check_seen(const OrderCheck* check, const LineSource* s) {
  return check->last_line == s->line_number;
}

/// Takes |key|, cut from the current line of |s|, as the last key. Returns
/// how the key before it compares with it: -1 (ascending), 0 (equal) or 1
/// (descending); -1 when there was none.
int order_check_next(OrderCheck* check, const LineSource* s,
                     const std::string_view* key);

/// Takes the key of the current line of |s| as in order, when the caller
/// knows it is: it follows the previous line's key.
inline void order_check_accept(OrderCheck* check, const LineSource* s) {
  check->last_line = s->line_number;
  check->use_stored = false;
}

/// Notes that the current line of |s| has no key that can be cut.
void order_check_skip(OrderCheck* check, const LineSource* s);

struct Reporter;

/// Checks the key just cut from the current line of |s| unless that line
/// was checked already. The first fault in an input is reported; false on
/// any fault. Equal keys are a fault unless |allow_equal|.
bool check_new_line_order(OrderCheck* check, const LineSource* s,
                          const std::string_view* key, bool allow_equal,
                          const Reporter* r);
inline bool check_line_order(OrderCheck* check, const LineSource* s,
                             const std::string_view* key, bool allow_equal,
                             const Reporter* r) {
  if (order_check_seen(check, s)) return true;
  // The usual case, in line: the key before is the previous line's, which
  // is still in the buffer. In line, a merge of 400,000 lines a side went
  // from 249 to 200 million instructions (callgrind).
  if (check->last_line + 1 == s->line_number) {
    std::string_view previous = previous_line(s);
    int order = 0;
    for (int i = 0; i < check->n && order == 0; ++i) {
      std::string_view field;
      if (!cut_field(previous, check->starts[i], check->lengths[i], &field)) {
        order = 1;
        break;
      }
      order = compare_fields(field, key[i]);
    }
    if (order < 0 || (order == 0 && allow_equal)) {
      check->last_line = s->line_number;
      check->use_stored = false;
      return true;
    }
  }
  return check_new_line_order(check, s, key, allow_equal, r);
}

/// The same for a line the merge itself never cuts: a line too short for
/// its key is passed over. |key| is scratch space for n fields.
bool check_drained_line_order(OrderCheck* check, const LineSource* s,
                              std::string_view line, std::string_view* key,
                              bool allow_equal, const Reporter* r);
