// Sorting a file by its key: in memory when it fits the budget, else in
// sorted runs on a temporary file, merged. The order is the merges' own:
// keys are cut and compared by the keyed library, ties keep input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keyed/byte_io.h"
#include "keyed/keys.h"

struct Output;
struct Reporter;

struct SortJob {
  KeyFields fields;
  const char* input = "";
  /// Null: the result goes to standard output.
  const char* output = nullptr;
  /// Bytes of memory for the input's bytes and its index together.
  uint64_t budget = 0;
  std::string temp_folder;
  int threads = 1;
  /// A progress line on standard error (a terminal).
  bool progress = false;
};

/// The budget when none is given: half the memory installed, so that a
/// file of a few GB sorts in memory on an ordinary machine, and larger
/// ones in runs without swapping.
uint64_t default_budget();

/// Sorts as |job| says, writing to |out| when it names no output file.
/// Returns the exit status; every fault has been reported.
int sort_file(const SortJob& job, Output* out, const Reporter* r);

/// The first 16 bytes of a key, as two numbers that order as the key
/// does wherever they differ: equal prefixes say nothing, and the
/// library's compare_keys decides, unless both keys are |whole| (every
/// field its full length, all within the prefix): then they are equal.
struct KeyPrefix {
  uint64_t high = 0;
  uint64_t low = 0;
  bool whole = false;
};
KeyPrefix key_prefix(const std::string_view* key, const KeyFields& fields);

enum class MergeResult { kDone, kReadError, kShortLine };

/// Merges |count| runs, each a series of lines in order (a line feed ends
/// each, a CR before it belongs to the line end), into |out|, each line
/// with its own line end. Equal keys go out in the order of the runs.
/// |buffer_bytes| is the reading buffer per run; a longer line grows it.
/// |written| (may be null) counts the bytes written, for progress.
MergeResult merge_runs(Reader* runs, size_t count, const KeyFields& fields,
                       size_t buffer_bytes, Output* out,
                       void (*progress)(void* context, uint64_t written),
                       void* progress_context);
