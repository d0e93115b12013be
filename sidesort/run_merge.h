// The merge of sorted runs: each run read line by line, a heap of their
// current lines by key prefix, ties decided by the lines' keys, then by
// run number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keyed/byte_io.h"
#include "keyed/keys.h"
#include "runs.h"

struct Output;

/// kFileError: a run could not be read, or written, errno set.
/// kShortLine: a run read back a line too short for its key.
enum class MergeResult { kDone, kFileError, kShortLine };

/// Samples of a merge's output, taken as it is written: a line at every
/// |step| bytes, from the first on.
struct MergeSamples {
  uint64_t step = 1;
  uint64_t next = 0;
  std::vector<RunSample> samples;
  /// Cleared where a line was too long to keep.
  bool kept = true;
};

/// Merges |count| runs, each a series of lines in order (a line feed ends
/// each, a CR before it belongs to the line end), into |out|, each line
/// with its own line end. Equal keys go out in the order of the runs.
/// |buffer_bytes| is the reading buffer per run; a longer line grows it.
/// |progress| (may be null) is told now and then, with |progress_context|,
/// how many bytes have been written. A read error leaves errno set.
/// |samples| (may be null) gets samples of what is written.
MergeResult merge_runs(Reader* runs, size_t count, const KeyFields& fields,
                       size_t buffer_bytes, Output* out,
                       void (*progress)(void* context, uint64_t written),
                       void* progress_context, MergeSamples* samples = nullptr);

/// Where the first line of |run| at or after |from| starts whose key is
/// not before that of |line|: the run's end if none is. -1 on a read
/// error, with errno set.
int64_t first_not_before(const FileRange& run, int64_t from,
                         std::string_view line, const KeyFields& fields);
