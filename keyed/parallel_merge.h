// The parallel path of a merge job, for two regular files: the files are
// cut into key ranges (range_plan.h), the ranges are merged on all
// processors, and the results are written in order. What is printed, said
// and returned is exactly what the one-pass merge gives; see
// parallel_merge.cc for how.
#pragma once

#include <cstddef>

#include "merge_input.h"
#include "merge_loop.h"

struct Output;
struct Reporter;

/// How a parallel merge went.
struct ParallelStats {
  /// Ranges planned, the rest left to the one-pass merge counted as one.
  size_t ranges = 0;
  /// Ranges merged in parallel and written as they were; the merge went on
  /// in one pass from the first range after them.
  size_t vouched = 0;
  /// --sort runs that classed every line by key and sorted only the lines
  /// printed (sidesort/joined_merge.h).
  size_t classed = 0;
};

/// How many threads the parallel path would use on |left| and |right|, or 0
/// where it does not pay or cannot be taken: input that is not a regular
/// file or reports a size of 0 (procfs), small files, one processor,
/// output flushed line by line.
int parallel_threads(const InputFile& left, const InputFile& right,
                     const Output* out, const ParallelSettings& settings);

/// Runs |job| on |left| and |right| on |threads| threads. Where a range
/// cannot vouch, or memory or threads run short, the one-pass merge goes on
/// from the first range not written (merge_from). Returns the exit status.
int merge_in_parallel(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      int threads, ParallelStats* stats = nullptr);
