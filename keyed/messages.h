// Messages on standard error: one line each, "program: what went wrong".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "keys.h"

struct LineSource;
struct Output;

struct Reporter {
  const char* program = "";
  /// Flushed before every message, so a message never overtakes a result.
  Output* out = nullptr;
  /// Standard error, for the programs.
  Sink err;
  /// Set once the sort command has followed an order message: once a run.
  /// Used by one thread at a time (each worker of the parallel path reports
  /// through a Reporter of its own).
  mutable bool sort_hint_given = false;
  /// When set, a message is not written but noted here: a worker of the
  /// parallel path formats no text, and its range then cannot vouch.
  bool* noted = nullptr;
};

/// True, once noted, when |r| only notes that a message was due.
inline bool only_noted(const Reporter* r) {
  if (r->noted == nullptr) return false;
  *r->noted = true;
  return true;
}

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

/// One field of a key as a message shows it: between double quotes, with
/// C escapes for '"', '\\', control bytes and bytes from 0x80 ("\x81"),
/// cut after 32 bytes with "..." after the closing quote.
std::string quote_key_field(std::string_view field);

/// The command that sorts a file into the order of a key with these
/// fields, for a shell on Linux: LC_ALL=C sort -t ... -k1.1,1.6 FILE.
std::string sort_command(const KeyFields& fields);

/// "FILE:LINE: is not in sorted order: KEY after KEY" for |key|, cut from
/// the current line of |s| with these fields, against |last| before it; or
/// "FILE:LINE: duplicate key KEY" where they are equal. The first such
/// message of a run is followed by how to sort the file.
void report_order_fault(const Reporter* r, const LineSource* s,
                        const std::string_view* last,
                        const std::string_view* key, const KeyFields& fields);

/// "PATH: reason" for an input that could not be opened or read.
void report_input_error(const Reporter* r, const LineSource* s);

/// Names the line of |s| that is too short for key field |field|.
void report_short_line(const Reporter* r, const LineSource* s, int field,
                       int32_t start, int32_t length, size_t line_size);
