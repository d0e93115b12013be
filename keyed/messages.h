// Messages on standard error: one line each, "program: what went wrong", in
// the user's language (message_catalogue.h holds the text).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "help_text.h"
#include "keys.h"
#include "message_catalogue.h"

struct Output;
struct UserLocale;

struct Reporter {
  const char* program = "";
  /// Flushed before every message, so a message never overtakes a result.
  Output* out = nullptr;
  /// Standard error, for the programs.
  Sink err;
  /// A line redrawn in place on standard error (sidesort's progress),
  /// cleared by its owner before every message, so that no message runs
  /// on from its end and no caller need remember it.
  void (*clear_line)(void* owner) = nullptr;
  void* line_owner = nullptr;
  /// The language and character set of the messages, as of the help that
  /// a person asks for.
  HelpText text = HelpText::kEnglish;
  /// File names and operands are Shift_JIS bytes: there 0x80-0x9F lead a
  /// character rather than stand for a terminal control.
  bool names_shift_jis = false;
  /// When set, a message is not written but noted here: a worker of the
  /// parallel path formats no text, and its range then cannot vouch.
  bool* noted = nullptr;
};

/// Sets the language of |r| for a user in |locale| whose standard error
/// is a terminal (|terminal|) or not.
void reporter_set_language(Reporter* r, const UserLocale& locale,
                           bool terminal);

/// True, once noted, when |r| only notes that a message was due.
inline bool only_noted(const Reporter* r) {
  if (r->noted == nullptr) return false;
  *r->noted = true;
  return true;
}

/// Writes "program: " and message |id|, formatted with the arguments that
/// follow as printf would, as one line.
void report(const Reporter* r, MessageId id, ...);

/// Message |id| in |r|'s language, formatted with |args| into the |room|
/// bytes at |buf| as vsnprintf would, without the program's name: a line
/// that is not a message, such as a progress line. vsnprintf's result.
int format_message(const Reporter* r, char* buf, size_t room, MessageId id,
                   va_list args);

/// The command that sorts file |path| in place into the order of a key
/// with these fields: sidesort 0 6 7 3 'FILE' 'FILE', with the |header|
/// and |trailer| lines that are not data; into |output| where given.
std::string sort_command(const KeyFields& fields, const char* path,
                         bool shift_jis = false, uint64_t header = 0,
                         uint64_t trailer = 0, const char* output = nullptr);

/// What the message of an order fault proposes: a regular file is sorted
/// in place; a pipe or a device, read once, into a file by sidesort, or
/// by the merge as it reads it (--sort).
enum class SortAdvice { kInPlace, kIntoFile, kSortOption };

/// What the lines around an order fault tell of its cause, where the line
/// before is the one just before it (else |previous| is empty): whether
/// that one is the first data line and the fault line the last, either of
/// which may be a header or trailer record, and whether equal keys may
/// follow each other.
struct OrderFaultLines {
  std::string_view previous, current;
  bool first_pair = false;
  bool last_line = false;
  bool allow_equal = false;
  /// Whether the key's operands are its starts alone (sidepick's right).
  bool starts_only = false;
};

/// "FILE:LINE: is not in sorted order: KEY after KEY" for |key|, cut from
/// line |line| of |path| with these fields, against |last| before it, then
/// the command that sorts the file (its |header| and |trailer| lines in
/// place); or "FILE:LINE: duplicate key KEY" where they are equal, then
/// that sidecmp needs keys once. With |lines|, a line before or at the
/// fault that looks like a header or trailer record is named with the
/// option that leaves it out, which the command then carries; keys in
/// order once every start is a little less get the shifted key in place
/// of the command.
void report_order_fault(const Reporter* r, const char* path, uint64_t line,
                        const std::string_view* last,
                        const std::string_view* key, const KeyFields& fields,
                        uint64_t header = 0, uint64_t trailer = 0,
                        const OrderFaultLines* lines = nullptr,
                        SortAdvice advice = SortAdvice::kInPlace);

/// "PATH: input file is output file".
void report_input_is_output(const Reporter* r, const char* path);

/// That |path| is named for two classes, by options |first| and |second|
/// (as written: "--same").
void report_one_file_for_two_classes(const Reporter* r, const char* path,
                                     const char* first, const char* second);

/// That |path|, named by |option|, is the file standard output goes to
/// while that carries a class too.
void report_class_file_is_stdout(const Reporter* r, const char* path,
                                 const char* option);

/// That |path|, named by |option|, is the file standard error goes to.
void report_class_file_is_stderr(const Reporter* r, const char* path,
                                 const char* option);

/// Names line |line| of |path|, too short for key field |field|.
void report_short_line(const Reporter* r, const char* path, uint64_t line,
                       int field, int32_t start, int32_t length,
                       size_t line_size);

/// That |path| ended at a 0x1A on line |line| with |count| bytes after it,
/// which were not read; -1: bytes that were not counted (a pipe).
void report_bytes_after_end_byte(const Reporter* r, const char* path,
                                 uint64_t line, int64_t count);

/// What went wrong, by errno |error|: the system's words (strerror); in a
/// Japanese run the catalogue's own for the common errors, in the
/// messages' character set in the |size| bytes at |room|.
const char* system_error_text(const Reporter* r, int error, char* room,
                              size_t size);

/// "PATH: strerror(error)": a file that could not be opened, read or
/// written, such as an input whose line source went bad (its path and
/// error).
void report_path_error(const Reporter* r, const char* path, int error);

/// A fault of line |line| of |path| that ends a sort (kLineTooLong,
/// kEndByteBeforeEnd).
void report_line_fault(const Reporter* r, MessageId id, const char* path,
                       uint64_t line);

/// That |path| was cut short while it was being read from memory it was
/// mapped to.
void report_input_cut_short(const Reporter* r, const char* path);

/// That |path|, the input, was not sorted in place: writing into it could
/// lose its lines, and a new file could not take its place.
void report_in_place_unsafe(const Reporter* r, const char* path);

/// That the sorted input |path| took that name alone: |other| (or, where
/// empty, the input's |count| other names) still holds it as it was.
void report_names_left(const Reporter* r, const char* path,
                       const std::string& other, unsigned long long count);

/// That a temporary file in |folder| read back other than it was written.
void report_run_read_back_wrong(const Reporter* r, const char* folder);

/// A fault of an option: |text| is the option or its value as given
/// (kUnknownOption, kNotASize), or its name (kLongOptionNeedsValue,
/// kOptionTakesNoValue), or |option| its letter (kOptionNeedsValue).
void report_option_fault(const Reporter* r, MessageId id, const char* text,
                         char option = 0);

/// A value an option cannot take (kNotAByteRange, kNotALineCount):
/// |option| as written ("-x"), then |value|.
void report_option_value_fault(const Reporter* r, MessageId id,
                               const char* option, const char* value);

/// That line |line| of |path| may be a header record (|header|) or a
/// trailer record that --header or --trailer=|count| keeps in place: it
/// cannot be cut at the key (sizes[1] is 0), or it is sizes[0] bytes where
/// the lines beside it are sizes[1].
void report_unframed(const Reporter* r, const char* path, uint64_t line,
                     const unsigned long long* sizes, bool header,
                     uint64_t count);

/// That |path|, which holds |lines| lines, has fewer than the |header| and
/// |trailer| lines asked for.
void report_too_few_lines(const Reporter* r, const char* path, uint64_t lines,
                          uint64_t header, uint64_t trailer);

/// That the help went to standard output, where it cannot be seen, when
/// standard output is not a terminal and standard error is.
void report_help_on_stdout(const Reporter* r);

/// That operand |text|, named |name| (of key field |field| + 1, or -1 for
/// none), was read as |value|.
void report_lenient_number(const Reporter* r, const char* name, int field,
                           const char* text, int32_t value);
