// One merge of two input files, as both programs run it: the job opens both
// inputs, chooses between the one-pass merge and the parallel path
// (parallel_merge.h), runs it and falls back where the parallel path cannot
// go on. Every read of a regular file states its offset, so no path depends
// on where another left a descriptor's file pointer (Windows moves it on a
// positioned read too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "keys.h"
#include "line_source.h"

struct Output;
struct Reporter;

/// What a program carries from one key range of the parallel path to the
/// next beyond the lines' places, numbers and keys (sidepick's remembered
/// key). A range's merge leaves its end in one; the pool folds the ends of
/// the ranges written, in order, into the start of a merge from the first
/// range not written.
struct RangeCarry {
  virtual ~RangeCarry() = default;
  /// This is the state after the ranges before |next|: makes it the state
  /// after |next|, whose end |next| holds (and may give up to this).
  virtual void follow(RangeCarry* next) noexcept = 0;
};

/// A merge over part of the files, for the parallel path: a key range, or
/// the rest of the files after the ranges that vouched for their input.
struct RangeMerge {
  /// A line with a key greater than every key of the range follows that
  /// side's part, so the other side's lines order before it.
  bool left_more = false;
  bool right_more = false;
  /// The program's own state at the start, which the merge may take from
  /// (null: a range, which carries nothing in), and where it leaves its
  /// state at the end (null: no one asks).
  RangeCarry* from = nullptr;
  RangeCarry* to = nullptr;
  /// Set when a line too short for its key was passed over, which a range
  /// cannot vouch for: its key could not be checked against the range.
  bool passed_over = false;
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
  /// Threads to use; 0: one for each processor the process may run on; 1:
  /// the one-pass merge.
  int threads = 0;
  /// About how many bytes of each file a key range holds.
  int64_t range_bytes = kRangeBytes;
  /// Files smaller than this together keep the one-pass merge.
  int64_t min_bytes = int64_t{16} << 20;
};

/// How a parallel merge went.
struct ParallelStats {
  /// Ranges planned, the rest left to the one-pass merge counted as one.
  size_t ranges = 0;
  /// Ranges merged in parallel and written as they were; the merge went on
  /// in one pass from the first range after them.
  size_t vouched = 0;
};

/// A program's merge: its key fields, its merge loop, and its carry.
struct MergeJob {
  KeyFields fields_l, fields_r;
  /// The program's merge on two sources that hold the whole files or part
  /// of them (range null: the whole files).
  std::function<int(LineSource* left, LineSource* right, Output* out,
                    const Reporter* r, RangeMerge* range)>
      merge;
  /// Makes the program's carry (RangeMerge::from, to); empty for a program
  /// that carries nothing.
  std::function<std::unique_ptr<RangeCarry>()> make_carry;
  ParallelSettings settings;
  /// Lines at the start and end of each input that are not data.
  Framing frame_l, frame_r;
};

/// One input of a merge, open.
struct InputFile {
  const char* path = "";
  int fd = -1;
  /// The size it reported when opened, where it is a regular file; -1 for
  /// a pipe, a terminal, a device.
  int64_t size = -1;
  /// Bytes of each line kept readable once the next is read: its key.
  size_t keep_previous = SIZE_MAX;
};

/// Where a merge starts: at the files' starts, or where the ranges of the
/// parallel path that were written end, standing as the one-pass merge
/// stands there (line numbers, the key bytes of the line before, the
/// program's carry). Line numbers no greater than a file's header count
/// mean no data line came before.
struct MergeStart {
  int64_t offset_l = 0, offset_r = 0;
  uint64_t lines_l = 0, lines_r = 0;
  std::string last_l, last_r;
  std::unique_ptr<RangeCarry> carry;
  /// Where a worker's read of a file failed, the offset its read started
  /// at and the error, so the merge from here meets it too even where a
  /// second read would succeed: -1 where none failed.
  int64_t failed_at_l = -1, failed_at_r = -1;
  int error_l = 0, error_r = 0;
};

/// Opens |path| as an input of the program, reporting why it cannot be one:
/// it cannot be opened, or it is the file standard output goes to. The
/// input must be closed either way.
bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r);
void input_close(InputFile* in);

/// Starts |s| on |in| from |offset|: positioned reads on a regular file,
/// plain reads on anything else (where |offset| must be 0). The source
/// does not own the descriptor.
bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush);

/// The program's merge in one pass, from |start| to the ends of the files.
int merge_from(const MergeJob& job, const InputFile& left,
               const InputFile& right, MergeStart* start, Output* out,
               const Reporter* r);

/// The merge of two open inputs, in one pass or on the parallel path as
/// job.settings and the inputs allow. Returns the exit status.
int merge_inputs(const MergeJob& job, const InputFile& left,
                 const InputFile& right, Output* out, const Reporter* r,
                 ParallelStats* stats = nullptr);

/// Opens both inputs before anything is read, reporting each that fails;
/// merges them if both opened; closes both. Returns the merge's status, or
/// 2 when an input could not be had.
int run_merge_job(const MergeJob& job, const char* path_l, const char* path_r,
                  Output* out, const Reporter* r,
                  ParallelStats* stats = nullptr);
