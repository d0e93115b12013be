#include "order_check.h"

#include "report.h"

namespace {

// Finds the last key, wherever it is kept now: the previous line stays in
// the source's buffer, so cutting it again costs nothing and copies nothing.
const std::string_view* last_key(OrderCheck* check, const LineSource* s) {
  if (check->last_line == 0) return nullptr;
  if (check->last_line + 1 == s->line_number) {
    std::string_view* key = check->scratch.data();
    bool cut = extract_key(previous_line(s), check->starts, check->lengths,
                           check->n, key) < 0;
    return cut ? key : nullptr;
  }
  return check->use_stored ? check->stored.fields.data() : nullptr;
}

}  // namespace

void order_check_init(OrderCheck* check, LineSource* s, const int32_t* starts,
                      const int32_t* lengths, int n) {
  s->previous_keep = key_extent(starts, lengths, n);
  *check = OrderCheck();
  check->starts = starts;
  check->lengths = lengths;
  check->n = n;
  check->scratch.resize(static_cast<size_t>(n));
}

int order_check_next(OrderCheck* check, const LineSource* s,
                     const std::string_view* key) {
  const std::string_view* last = last_key(check, s);
  int order = last == nullptr ? -1 : compare_keys(last, key, check->n);
  check->last_line = s->line_number;
  check->use_stored = false;
  return order;
}

void order_check_skip(OrderCheck* check, const LineSource* s) {
  if (check->last_line + 1 != s->line_number) return;
  if (const std::string_view* last = last_key(check, s)) {
    copy_key(&check->stored, last, check->n);
    check->use_stored = true;
  }
}

bool check_new_line_order(OrderCheck* check, const LineSource* s,
                          const std::string_view* key, bool allow_equal,
                          const Reporter* r) {
  int order = order_check_next(check, s, key);
  if (order < 0 || (order == 0 && allow_equal)) return true;
  if (!check->reported) {
    check->reported = true;
    report(r, "%s:%llu: %s", s->path,
           static_cast<unsigned long long>(s->line_number),
           order == 0 ? "duplicate key" : "is not in sorted order");
  }
  return false;
}

bool check_drained_line_order(OrderCheck* check, const LineSource* s,
                              std::string_view line, std::string_view* key,
                              bool allow_equal, const Reporter* r) {
  if (order_check_seen(check, s)) return true;
  if (extract_key(line, check->starts, check->lengths, check->n, key) >= 0) {
    order_check_skip(check, s);
    return true;
  }
  return check_line_order(check, s, key, allow_equal, r);
}
