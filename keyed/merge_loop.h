// What a program hands the merge: its key fields, its merge loop over two
// line sources, and what that loop carries from one key range of the
// parallel path to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "class_outputs.h"
#include "keys.h"
#include "line_source.h"

struct InputFile;
struct Output;
struct ParallelStats;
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
  /// Where each class's lines go besides standard output, bare as the
  /// class's mode prints them (null: nowhere); the program's own classes.
  Output* classes[kClassCount] = {};
  /// The lines of each class the merge handed out, which it adds to.
  uint64_t counts[kClassCount] = {};
};

/// Key ranges of this size cost little to find and leave little of the
/// work to the last range.
inline constexpr int64_t kRangeBytes = int64_t{2} << 20;
/// For a merge that prints most lines: its ranges' output waits in memory,
/// and there fewer pages to touch pay for more ranges to find (on a machine
/// of this kind, first touching a page costs more than reading it many
/// times over).
inline constexpr int64_t kRangeBytesPrintingMost = int64_t{512} << 10;

/// A line a class prints as --sort classes lines by their keys
/// (sidesort/key_join.h): sidecmp's different lines print with their
/// partner, the right line of the pair.
struct JoinedLine {
  std::string_view line, partner;
};

/// How a program's lines fall into its classes by key alone, which lets
/// --sort class every line first and sort only the lines it prints.
enum class JoinKind {
  kNone,
  /// sidecmp: keys unique on each side; left only, right only, same
  /// (same_bytes, or alike outside |left_out|), different.
  kCompare,
  /// sidepick: each right line absent or present among the left keys.
  kPick,
};

struct KeyClasses {
  JoinKind kind = JoinKind::kNone;
  std::vector<ByteSpan> left_out;
  /// The class standard output carries bare (-1: none), and whether it
  /// carries every class with its marker where no class has a file.
  int stdout_class = -1;
  bool marked_without_files = false;
  /// The join is taken where at most one line in |printed_share| is
  /// printed: for more, sorting them all costs about the same. Tests set 1.
  uint64_t printed_share = 8;
  /// Prints each class's lines, in key order, as the program's merge
  /// prints them to standard output and to |range|'s class files. Returns
  /// the exit status.
  std::function<int(const std::vector<JoinedLine>* classes, Output* out,
                    RangeMerge* range)>
      print;
};

struct ParallelSettings {
  /// Threads to use; 0: one for each processor the process may run on; 1:
  /// the one-pass merge.
  int threads = 0;
  /// About how many bytes of each file a key range holds.
  int64_t range_bytes = kRangeBytes;
  /// Files smaller than this together keep the one-pass merge.
  int64_t min_bytes = int64_t{16} << 20;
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
  /// The class files, opened once the inputs are and before they are
  /// read, and the counts the merge adds to; null for neither.
  ClassOutputs* classes = nullptr;
  /// Standard output carries a class where there are class files.
  bool stdout_carries = true;
  /// --sort: each input is sorted within the run, in a memory budget (0:
  /// the default) and a temporary folder (empty: the default) that the two
  /// share. The merge of the two opened inputs that does it, in place of
  /// merge_inputs (merge_job.h): the sort's, which the keyed library does
  /// not hold.
  uint64_t sort_budget = 0;
  std::string sort_folder;
  int (*merge_opened)(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      ParallelStats* stats) = nullptr;
  /// How --sort may class lines by key before it sorts (kNone: never).
  KeyClasses join;
};
