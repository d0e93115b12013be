#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "line_source.h"
#include "output.h"
#include "platform.h"

void report(const Reporter* r, const char* format, ...) {
  if (r->out != nullptr) output_flush(r->out);
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message = std::string(r->program) + ": ";
  if (size > 0) {
    size_t at = message.size();
    message.resize(at + static_cast<size_t>(size) + 1);
    std::vsnprintf(&message[at], static_cast<size_t>(size) + 1, format, again);
    message.resize(at + static_cast<size_t>(size));
  }
  va_end(again);
  message += kLineEnd;
  r->err.write(r->err.context, message.data(), message.size());
}

void report_input_error(const Reporter* r, const LineSource* s) {
  report(r, "%s: %s", s->path, std::strerror(s->error));
}

void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size) {
  report(r,
         "%s:%llu: key field %d (start %d, length %d) begins beyond the end "
         "of the line (%llu bytes)",
         s->path, static_cast<unsigned long long>(s->line_number), field + 1,
         start, length, static_cast<unsigned long long>(line_size));
}
