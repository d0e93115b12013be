#include "order_check.h"

#include "messages.h"
#include "platform.h"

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

// Whether the current line of |s| is its last data line, as far as can be
// told without a read: no byte follows it in the buffer, and a file has
// been read to its end. A pipe cannot tell.
bool on_last_line(const LineSource* s) {
  if (s->hold.lines > 0) {
    return s->input_done && s->hold.found == s->line_number + s->hold.lines;
  }
  if (s->begin < s->end && !s->stopped_at_end_byte) return false;
  if (s->input_done) return true;
  return s->reader.context == &s->file &&
         platform_regular_file_size(s->file.fd) == s->file.offset;
}

// The lines of a fault at the current line of |s|, whose key is checked
// against the previous line's, for what they tell of its cause.
OrderFaultLines fault_lines(const OrderCheck* check, const LineSource* s) {
  OrderFaultLines lines;
  lines.allow_equal = check->allow_equal;
  lines.starts_only = check->starts_only;
  lines.previous = previous_line(s);
  lines.current = std::string_view(s->buf + s->line_start, s->line_length);
  lines.first_pair = s->line_number == s->header_lines + 2;
  lines.last_line = on_last_line(s);
  return lines;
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
  // Where the line before is the previous one, as last_key found it.
  bool adjacent = check->last_line + 1 == s->line_number;
  const std::string_view* last = last_key(check, s);
  int order = last == nullptr ? -1 : compare_keys(last, key, check->fields.n);
  check->last_line = s->line_number;
  check->use_stored = false;
  if (order < 0 || (order == 0 && check->allow_equal)) return true;
  if (only_noted(check->reporter)) return false;
  if (!check->reported) {
    check->reported = true;
    OrderFaultLines lines;
    if (adjacent) lines = fault_lines(check, s);
    report_order_fault(
        check->reporter, s->path, s->line_number, last, key, check->fields,
        s->header_lines, s->hold.lines, &lines,
        s->stream ? SortAdvice::kSortOption : SortAdvice::kInPlace);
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
