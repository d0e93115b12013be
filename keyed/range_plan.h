// Where the parallel path cuts two key-sorted files: one key range at a
// time, each ending where both files reach a split key. See range_plan.cc
// for what a cut assumes of the files and how each assumption is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "framing.h"
#include "keys.h"

/// One of the two files as the plan sees it.
struct PlanFile {
  int fd = -1;
  /// The size the file reported when the run began: the plan cuts within
  /// it, and the ranges prove it (range_plan.cc).
  int64_t size = 0;
  const KeyFields* fields = nullptr;
  /// Where the data begin: after a header, a line start.
  int64_t begin = 0;
  /// Where the plan's first read that failed started, and its errno; -1
  /// where none did. Only the planning thread writes them.
  mutable int64_t failed_at = -1;
  mutable int failed_error = 0;
};

/// Bytes of a file read for probes, and the place of the next line in them.
struct ProbeBlock {
  std::vector<char> bytes;
  /// Where bytes[0] lies in the file, how many were read, and the next
  /// byte to look at.
  int64_t from = 0;
  size_t size = 0;
  size_t at = 0;
  /// The block reaches the end of the file: the planned size, or an
  /// earlier end where the file has shrunk.
  bool to_end = false;
};

enum class Probe {
  kLine,
  /// No line starts there.
  kEnd,
  /// No whole line in the bytes read (only next_probe_line says this).
  kMore,
  /// A byte 0x1A: a line source's input ends there, so the plan stops.
  kStop,
  /// A line longer than the plan looks at.
  kLong,
  /// A line too short for its key, or a read error.
  kFailed,
};

/// The next line of |b| after b->at, as a line source hands it out: a line
/// feed ends it, a carriage return right before the line feed is dropped,
/// and a 0x1A ends the input. A last line without a line feed is a line
/// only where the block reaches the end of the file. |start| gets where it
/// starts in the file.
Probe next_probe_line(ProbeBlock* b, int64_t* start, std::string_view* line);

/// The first line of |f| that starts at or after |x|, read in one read that
/// grows with the line up to |longest| bytes.
Probe probe_line(const PlanFile& f, int64_t x, size_t longest, ProbeBlock* b,
                 int64_t* start, std::string_view* line);

enum class Cut {
  /// A range, and the plan goes on after it.
  kRange,
  /// The last range: it ends at the files' planned ends.
  kLast,
  /// The plan stops here: the rest of the files is left to the one-pass
  /// merge, as splitting it would cost more than it saves or cannot be
  /// proved right (a giant run of one key, lines longer than the plan
  /// looks at, one file ended or much smaller, unsorted keys, a 0x1A).
  kRest,
};

/// Cuts both files into key ranges, one at a time, each about |step| bytes
/// of each file at most. Holds one key and its probe blocks, whatever the
/// size of the files.
struct RangePlan {
  PlanFile left, right;
  int64_t step = 0;
  /// Lines longer than this stop the plan: few lines a range cost more to
  /// find than they save.
  size_t longest = 0;
  /// Where the next range starts.
  int64_t at_l = 0, at_r = 0;
  /// The split key where the last range cut ends (and the next starts):
  /// the next must be greater. None before the first cut.
  KeyCopy last_key;
  bool has_last_key = false;
  ProbeBlock block_l, block_r, search;
  std::vector<std::string_view> key_l, key_r, probed;
};

/// Where the data of |f| lie, in [*begin, *end), once its first
/// |frame.header| and last |frame.trailer| lines are left out: found with a
/// few reads at either end of the file (find_data_bounds).
/// False where that cannot be told so cheaply (a 0x1A, or lines longer
/// than those reads, near either end) or the file holds too few lines:
/// then the one-pass merge reads the file through.
bool plan_data_bounds(const PlanFile& f, const Framing& frame, int64_t* begin,
                      int64_t* end);

/// Sets |plan| up for |left| and |right|, cut about every |step| bytes.
void range_plan_start(RangePlan* plan, const PlanFile& left,
                      const PlanFile& right, int64_t step);

/// Finds where the range that starts at (at_l, at_r) ends, in |end_l| and
/// |end_r|, and moves the plan there. For kRest they are the range's start.
/// May throw std::bad_alloc.
Cut range_plan_next(RangePlan* plan, int64_t* end_l, int64_t* end_r);
