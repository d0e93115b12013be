// Merging the runs in parts, one per thread: each part the lines of a
// range of keys from every run, cut where the runs' samples say, written
// at its place in the output.
#pragma once

#include <cstdint>
#include <vector>

#include "keyed/keys.h"
#include "run_merge.h"
#include "runs.h"

struct Output;
struct Progress;

/// Merges |runs|, in input order and each with its samples, in |threads|
/// parts into |out|, whose descriptor is |out_fd|, each part's runs read
/// through buffers of its share of |budget|. False, with nothing written,
/// where the output or the runs do not allow it; else |result| holds how
/// it went (a read error with errno set).
bool merge_in_parts(const std::vector<const Run*>& runs,
                    const KeyFields& fields, int threads, uint64_t budget,
                    Output* out, int out_fd, Progress* progress,
                    MergeResult* result);
