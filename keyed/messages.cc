#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "keys.h"
#include "line_source.h"
#include "output.h"
#include "platform.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string quote_name(const char* name) {
  size_t size = std::strlen(name);
  bool plain = size > 0;
  for (size_t i = 0; i < size && plain; ++i) {
    plain = !is_control(static_cast<unsigned char>(name[i]));
  }
  if (plain) return name;
  // Runs of ordinary bytes go in single quotes, control bytes in $'...', as
  // a shell would take them back: 'no'$'\n''such'.
  std::string quoted;
  bool open = false;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (is_control(c)) {
      if (open) quoted += '\'';
      open = false;
      char escape[8];
      if (c == '\n') {
        std::snprintf(escape, sizeof escape, "\\n");
      } else if (c == '\t') {
        std::snprintf(escape, sizeof escape, "\\t");
      } else if (c == '\r') {
        std::snprintf(escape, sizeof escape, "\\r");
      } else {
        std::snprintf(escape, sizeof escape, "\\%03o", c);
      }
      quoted += "$'";
      quoted += escape;
      quoted += '\'';
      continue;
    }
    if (!open) quoted += '\'';
    open = true;
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += static_cast<char>(c);
    }
  }
  if (open) quoted += '\'';
  if (size == 0) quoted = "''";
  return quoted;
}

void report(const Reporter* r, const char* format, ...) {
  if (only_noted(r)) return;
  // A message follows the results before it. Where they could not all be
  // written, the write error is the one message: how much input a merge
  // has read by then depends on how its output is buffered, and the
  // parallel path buffers otherwise than the one-pass merge.
  if (r->out != nullptr && !output_flush(r->out)) return;
  // Most messages fit here, so that even one about memory running out
  // needs none.
  char small[1024];
  int at = std::snprintf(small, sizeof small, "%.64s: ", r->program);
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int size = std::vsnprintf(small + at, sizeof small - static_cast<size_t>(at),
                            format, args);
  va_end(args);
  size_t total =
      static_cast<size_t>(at) + static_cast<size_t>(size > 0 ? size : 0);
  if (size >= 0 && total + kLineEndSize < sizeof small) {
    va_end(again);
    std::memcpy(small + total, kLineEnd, kLineEndSize);
    r->err.write(r->err.context, small, total + kLineEndSize);
    return;
  }
  std::string message;
  try {
    message.resize(total + 1);
    std::memcpy(&message[0], small, static_cast<size_t>(at));
    std::vsnprintf(&message[static_cast<size_t>(at)],
                   message.size() - static_cast<size_t>(at), format, again);
    message.resize(total);
    message += kLineEnd;
  } catch (const std::bad_alloc&) {
    message.clear();
  }
  va_end(again);
  if (message.empty()) {
    int fallback =
        std::snprintf(small, sizeof small, "%.64s: Cannot allocate memory%s",
                      r->program, kLineEnd);
    r->err.write(r->err.context, small, static_cast<size_t>(fallback));
    return;
  }
  r->err.write(r->err.context, message.data(), message.size());
}

std::string quote_key_field(std::string_view field) {
  constexpr size_t kShown = 32;
  std::string quoted = "\"";
  for (size_t i = 0; i < field.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (is_control(c) || c >= 0x80) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  if (field.size() > kShown) quoted += "...";
  return quoted;
}

namespace {

std::string quote_key(const std::string_view* key, int n) {
  std::string quoted;
  for (int i = 0; i < n; ++i) {
    if (i > 0) quoted += ' ';
    quoted += quote_key_field(key[i]);
  }
  return quoted;
}

}  // namespace

// sort counts from 1 and takes an end position; the separator byte 0x01
// makes the whole line one field.
std::string sort_command(const KeyFields& fields) {
  std::string keys;
  for (int i = 0; i < fields.n; ++i) {
    int32_t length = fields.lengths[static_cast<size_t>(i)];
    int64_t first = int64_t{fields.starts[static_cast<size_t>(i)]} + 1;
    if (length == 0) continue;  // an empty field orders nothing
    keys += " -k1." + std::to_string(first);
    if (length > 0) keys += ",1." + std::to_string(first + length - 1);
  }
  if (keys.empty()) return "LC_ALL=C sort FILE";
  return "LC_ALL=C sort -t \"$(printf '\\001')\"" + keys + " FILE";
}

void report_order_fault(const Reporter* r, const LineSource* s,
                        const std::string_view* last,
                        const std::string_view* key, const KeyFields& fields) {
  int n = fields.n;
  std::string name = quote_name(s->path);
  auto line = static_cast<unsigned long long>(s->line_number);
  if (compare_keys(last, key, n) == 0) {
    report(r, "%s:%llu: duplicate key %s", name.c_str(), line,
           quote_key(key, n).c_str());
  } else {
    report(r, "%s:%llu: is not in sorted order: %s after %s", name.c_str(),
           line, quote_key(key, n).c_str(), quote_key(last, n).c_str());
  }
  if (r->sort_hint_given) return;
  r->sort_hint_given = true;
  if (kHasByteSort) {
    report(r, "to sort a file into this order: %s",
           sort_command(fields).c_str());
  } else {
    report(r,
           "to sort a file into this order, see \"Sorting the input\" in "
           "the README");
  }
}

void report_input_error(const Reporter* r, const LineSource* s) {
  if (only_noted(r)) return;
  report(r, "%s: %s", quote_name(s->path).c_str(), std::strerror(s->error));
}

void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size) {
  if (only_noted(r)) return;
  report(r,
         "%s:%llu: key field %d (start %d, length %d) begins beyond the end "
         "of the line (%llu byte%s)",
         quote_name(s->path).c_str(),
         static_cast<unsigned long long>(s->line_number), field + 1, start,
         length, static_cast<unsigned long long>(line_size),
         line_size == 1 ? "" : "s");
}
