// Exit statuses, messages on standard error, and the numbers read from
// operands: what both programs' entry points share.
#pragma once

#include <cstddef>
#include <cstdint>

struct Output;

/// 0 after a run with nothing wrong, 1 after the help text, 2 after any
/// trouble: an input that cannot be read, a write error, a line too short
/// for its key, or input out of order.
enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitTrouble = 2 };

struct Reporter {
  const char* program = "";
  /// Flushed before every message, so a message never overtakes a result.
  Output* out = nullptr;
  /// Drops messages (for driving the merges inside one process).
  bool quiet = false;
};

/// Writes "program: " and the formatted message as one line on standard
/// error.
#if defined(__GNUC__)
#define KEYED_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define KEYED_PRINTF_FORMAT
#endif
void report(const Reporter* r, const char* format, ...) KEYED_PRINTF_FORMAT;

/// Reads a number as atoi does (leading blanks, a sign, the longest run of
/// digits, the rest ignored, no digits gives 0), but clamps a number outside
/// the 32-bit range to it.
int32_t parse_number(const char* text);

/// The body of both programs' main: sets standard output up, runs |run|
/// with the operands, then flushes and closes standard output. Returns the
/// exit status: |run|'s, or 2 after a write error, which is reported unless
/// the reader just left early.
int run_program(const char* program, int argc, char** argv,
                int (*run)(int argc, char** argv, Output* out,
                           const Reporter* r));

struct LineSource;

/// "PATH: reason" for an input that could not be opened or read.
void report_input_error(const Reporter* r, const LineSource* s);

/// Names the line of |s| that is too short for key field |field|.
void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size);
