#include "order_check.h"

#include "messages.h"

namespace {

// Finds the key checked last, or null before the first.
const std::string_view* last_key(OrderCheck* check, const LineSource* s) {
  if (check->last_line == kNoLine) return nullptr;
  if (check->last_line + 1 == s->line_number) {
    std::string_view* key = check->previous.data();
    bool cut = extract_key(previous_line(s), check->fields, key) < 0;
    return cut ? key : nullptr;
  }
  return check->use_stored ? check->stored.fields.data() : nullptr;
}

}  // namespace

void order_check_init(OrderCheck* check, const LineSource* s,
                      const KeyFields& fields, bool allow_equal,
                      const Reporter* reporter) {
  *check = OrderCheck();
  check->fields = fields;
  check->allow_equal = allow_equal;
  check->reporter = reporter;
  check->previous.resize(static_cast<size_t>(fields.n));
  // Header lines are no data: the first line after them follows none.
  if (s->line_number > s->header_lines) check->last_line = s->line_number;
}

bool check_order_slow(OrderCheck* check, const LineSource* s,
                      const std::string_view* key) {
  if (check->last_line == s->line_number) return true;
  const std::string_view* last = last_key(check, s);
  int order = last == nullptr ? -1 : compare_keys(last, key, check->fields.n);
  check->last_line = s->line_number;
  check->use_stored = false;
  if (order < 0 || (order == 0 && check->allow_equal)) return true;
  if (only_noted(check->reporter)) return false;
  if (!check->reported) {
    check->reported = true;
    report_order_fault(check->reporter, s->path, s->line_number, last, key,
                       check->fields, s->header_lines, s->hold.lines);
  }
  return false;
}

bool check_line_order(OrderCheck* check, const LineSource* s,
                      std::string_view line, std::string_view* key) {
  if (check->last_line == s->line_number) return true;
  if (extract_key(line, check->fields, key) < 0) {
    return check_order(check, s, key);
  }
  check->passed_over = true;
  // The key before this line must outlive the previous line.
  if (check->last_line + 1 == s->line_number) {
    if (const std::string_view* last = last_key(check, s)) {
      copy_key(&check->stored, last, check->fields.n);
      check->use_stored = true;
    }
  }
  return true;
}
