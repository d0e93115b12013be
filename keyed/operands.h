// Numbers and options read from the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "class_outputs.h"
#include "framing.h"
#include "keys.h"

struct Reporter;

/// Reads a number as atoi does (leading blanks, a sign, the longest run of
/// digits, the rest ignored, no digits gives 0), but clamps a number outside
/// the 32-bit range to it.
int32_t parse_number(const char* text);

/// Whether |text| is a plain decimal number that parse_number reads as
/// written: an optional minus, then ASCII digits, within 32 bits.
bool is_plain_number(const char* text);

/// parse_number's value of operand |text|, named |name| (the operand of key
/// field |field| + 1, or -1 where fields do not apply). Any other than a
/// plain number is read all the same, with a warning through |r| that says
/// how, since atoi's leniency would hide a typo.
int32_t read_number(const Reporter* r, const char* text, const char* name,
                    int field);

/// One option a program takes before its operands: a letter (-x), a name
/// (--exclude), or both; with a value or without one.
struct OptionRule {
  char letter = 0;
  const char* name = nullptr;
  bool takes_value = true;
};

/// Reads the options at the front of a command line, one at a time, in
/// the form of sort: -x VALUE or -xVALUE, --name=VALUE or --name VALUE, a
/// bare -x or --name for an option without a value, and -- to end them.
struct OptionReader {
  int argc = 0;
  char** argv = nullptr;
  const OptionRule* rules = nullptr;
  size_t count = 0;
  /// Whether an operand that begins with '-' and is no option is a fault
  /// (a program that always took options), or the first operand (one
  /// whose first operand may be a negative number, or anything that atoi
  /// reads, as it always could).
  bool strict = false;
  /// The operand to look at next; once the options are read, the first
  /// operand that is none.
  int at = 1;
  /// Set at a fault that is an option the rules lack.
  bool unknown = false;
};

/// An option as read: its index in the rules, its value (null for one
/// without), and how it was written, for messages ("-x", "--exclude").
struct OptionRead {
  size_t index = 0;
  const char* value = nullptr;
  std::string written;
};

/// Reads the option at reader->at into |read| and moves past it. False once
/// the options end (reader->at is then the first operand), or at a fault,
/// which is reported through |r| and sets |fault|.
bool next_option(OptionReader* reader, OptionRead* read, bool* fault,
                 const Reporter* r);

/// A count as an option takes it: ASCII digits alone, up to 2^63 - 1.
bool parse_count(const char* text, uint64_t* value);

/// A size as sort takes it: a count of bytes, then K, M or G (or their
/// lower case) for KiB, MiB or GiB. False for anything else, or 0.
bool parse_size(const char* text, uint64_t* size);

/// "START,LENGTH" as two counts.
bool parse_byte_range(const char* text, uint64_t* start, uint64_t* length);

/// "N", or with |pair| also "L,R": a count for each of two files.
bool parse_count_pair(const char* text, bool pair, uint64_t* first,
                      uint64_t* second);

/// The options both merges take: lines at the start and end of each input
/// that are not data, (sidecmp) byte ranges left out of the comparison, a
/// file for each class, and the counts and exit status asked for.
struct MergeOptions {
  Framing frame_l, frame_r;
  std::vector<ByteSpan> left_out;
  /// In the order of the program's classes (ClassOutputs), with the
  /// options that named them.
  const char* class_files[kClassCount] = {};
  const char* class_options[kClassCount] = {};
  /// --counts: the count of each class on standard error at the end.
  bool counts = false;
  /// --exit-code: status 1 where the classes say the inputs differ.
  bool exit_code = false;
  /// --sort, with -S SIZE (0: none given) and -T DIR (null: none given).
  bool sort = false;
  uint64_t sort_budget = 0;
  const char* sort_folder = nullptr;
};

/// Reads the merges' options: --header and --trailer, --counts and
/// --exit-code, --sort with -S and -T, and the class files; with |exclude|
/// (sidecmp) -x/--exclude
/// and --left-only, --right-only, --same, --different, else (sidepick)
/// --absent and --present. Returns the index of the first operand, or -1
/// after a fault, reported.
int read_merge_options(int argc, char** argv, bool exclude,
                       MergeOptions* options, const Reporter* r);

/// Whether the classes go somewhere besides standard output (class files,
/// --counts), so that a mode that selects nothing may be meant.
bool classes_go_elsewhere(const MergeOptions& options);

/// Whether |text| is written as one of the merges' options (with
/// |exclude|, sidecmp's): "--header=1", "-x5,3".
bool is_merge_option(const char* text, bool exclude);
