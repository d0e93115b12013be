// The parallel path of both merges, for two regular files: the files are
// cut into key ranges (range_plan.h), the ranges are merged on all
// processors, and the results are written in order. What is printed, said
// and returned is exactly what the one-pass merge gives; see
// parallel_merge.cc for how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "line_source.h"
#include "merge_steps.h"

struct Output;
struct Reporter;

/// What the parallel path needs of a program: its key fields and its merge.
struct MergeJob {
  KeyFields fields_l, fields_r;
  /// The merge of the program (merge_compare_sources, merge_select_sources)
  /// on two sources that hold the whole files or part of them.
  std::function<int(LineSource* left, LineSource* right, Output* out,
                    const Reporter* r, RangeMerge* range)>
      merge;
  /// Makes the program's carry (RangeMerge::from, to); empty for a program
  /// that carries nothing.
  std::function<std::unique_ptr<RangeCarry>()> make_carry;
};

/// Key ranges of this size cost little to find and leave little of the
/// work to the last range.
inline constexpr int64_t kRangeBytes = int64_t{2} << 20;
/// For a merge that prints most lines: its ranges' output waits in memory,
/// and there fewer pages to touch pay for more ranges to find (on a machine
/// of this kind, first touching a page costs more than reading it many
/// times over).
inline constexpr int64_t kRangeBytesPrintingMost = int64_t{512} << 10;

struct ParallelSettings {
  /// Threads to use; 0: one for each processor the process may run on.
  int threads = 0;
  /// About how many bytes of each file a key range holds.
  int64_t range_bytes = kRangeBytes;
  /// Files smaller than this together keep the one-pass merge.
  int64_t min_bytes = int64_t{16} << 20;
};

/// How many threads the parallel path would use on |left| and |right|, or 0
/// where it does not pay or cannot be taken: input that is not a regular
/// file or reports a size of 0 (procfs), small files, one processor,
/// output flushed line by line.
int parallel_threads(const LineSource* left, const LineSource* right,
                     const Output* out, const ParallelSettings& settings);

/// How a parallel merge went.
struct ParallelStats {
  /// Ranges planned, the rest left to the one-pass merge counted as one.
  size_t ranges = 0;
  /// Ranges merged in parallel and written as they were; the merge went on
  /// in one pass from the first range after them.
  size_t vouched = 0;
};

/// Runs |job| on the open files |left| and |right| on |threads| threads,
/// nothing read from them yet. Where a range cannot vouch, or memory or
/// threads run short, the one-pass merge goes on from the first range not
/// written, on |left| and |right|. Returns the exit status.
int merge_in_parallel(const MergeJob& job, LineSource* left, LineSource* right,
                      Output* out, const Reporter* r,
                      const ParallelSettings& settings, int threads,
                      ParallelStats* stats = nullptr);
