// The runs merged in levels of a fixed fan-in, so that neither the merge's
// memory nor what it keeps of each run grows with their number: kFanIn
// runs of a level become one of the next as soon as they are there, and
// at the end the lowest levels are merged up until at most kFanIn runs
// are left for the last merge. A level's file goes as soon as its runs
// are merged, so the temporary space stays about the input's size.
#pragma once

#include <cstdint>
#include <string>

#include "keyed/keys.h"
#include "run_merge.h"
#include "runs.h"

struct Progress;

/// What a merge of a level needs besides the runs.
struct LevelMerge {
  const KeyFields* fields = nullptr;
  /// Where the next level's file is made.
  const std::string* folder = nullptr;
  /// The memory the merge's reading buffers share.
  uint64_t budget = 0;
  Progress* progress = nullptr;
};

/// Merges each level that holds kFanIn runs into one run of the next,
/// from level 0 up.
MergeResult merge_full_levels(Runs* runs, const LevelMerge& how);

/// Merges the lowest levels up until at most kFanIn runs are left.
MergeResult merge_to_fan_in(Runs* runs, const LevelMerge& how);
