/*
 * Builds each diagnostic as one string and hands it to descriptor 2 in a single call, once pending
 * results are flushed. run_program ties the output and the reporter together before it calls
 * |run|. The input messages read path, error and line number from the LineSource at the time of
 * the call.
 */
#include "report.h"

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "line_source.h"
#include "output.h"
#include "platform.h"

void report(const Reporter* r, const char* format, ...) {
  // Comes before the quiet test, so the flush happens even when the message is dropped.
  if (r->out != nullptr) output_flush(r->out);
  if (r->quiet) return;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // This pass only measures and uses up args, so the second one reads the copy.
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message = std::string(r->program) + ": ";
  if (size > 0) {
    size_t at = message.size();
    // The extra byte holds the terminating zero vsnprintf writes; the resize after it drops that
    // byte.
    message.resize(at + static_cast<size_t>(size) + 1);
    std::vsnprintf(&message[at], static_cast<size_t>(size) + 1, format, again);
    message.resize(at + static_cast<size_t>(size));
  }
  va_end(again);
  message += kLineEnd;
  platform_write_text(2, message.data(), message.size());
}

int32_t parse_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping at each digit keeps the next value * 10 + 9 well inside 64 bits, however many
    // digits follow: 2147483648 gives 2147483647, while -2147483648 stays as it is.
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int run_program(const char* program, int argc, char** argv,
                int (*run)(int argc, char** argv, Output* out,
                           const Reporter* r)) {
  platform_init_stdout();
  platform_init_args(&argc, &argv);
  Output out;
  output_open(&out, 1);
  Reporter r;
  r.program = program;
  r.out = &out;
  int status = run(argc, argv, &out, &r);
  if (output_close(&out)) return status;
  if (out.error != EPIPE) {
    report(&r, "write error: %s", std::strerror(out.error));
  }
  return kExitTrouble;
}

void report_input_error(const Reporter* r, const LineSource* s) {
  report(r, "%s: %s", s->path, std::strerror(s->error));
}

// |field| counts from 0, the message from 1.
void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size) {
  report(r,
         "%s:%llu: key field %d (start %d, length %d) begins beyond the end "
         "of the line (%llu bytes)",
         s->path, static_cast<unsigned long long>(s->line_number), field + 1,
         start, length, static_cast<unsigned long long>(line_size));
}
