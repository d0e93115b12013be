// Messages on standard error: one line each, "program: what went wrong".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_io.h"

struct LineSource;
struct Output;

struct Reporter {
  const char* program = "";
  /// Flushed before every message, so a message never overtakes a result.
  Output* out = nullptr;
  /// Standard error, for the programs.
  Sink err;
};

#if defined(__GNUC__)
#define KEYED_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define KEYED_PRINTF_FORMAT
#endif
/// Writes "program: " and the formatted message as one line.
void report(const Reporter* r, const char* format, ...) KEYED_PRINTF_FORMAT;

/// |name| as it goes into a message: as it is, unless it is empty or holds
/// a control byte (a line feed, an escape); then quoted as a shell takes it
/// back, so that a message stays one line: 'no'$'\n''such'.
std::string quote_name(const char* name);

/// "PATH: reason" for an input that could not be opened or read.
void report_input_error(const Reporter* r, const LineSource* s);

/// Names the line of |s| that is too short for key field |field|.
void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size);
