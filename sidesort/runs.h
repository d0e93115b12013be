// The sorted runs: written one after another into one temporary file,
// each with samples of its lines that cut the merge into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keyed/byte_io.h"

/// A line of a sorted run and where it starts in the run.
struct RunSample {
  uint64_t offset = 0;
  std::string line;
};

constexpr size_t kSamplesPerRun = 256;
constexpr size_t kLongestSample = 4096;

struct Runs {
  /// The temporary file that holds them all; -1 before the first.
  int fd = -1;
  std::vector<FileRange> ranges;
  uint64_t bytes = 0;
  /// Lines of each run at even steps, to cut the merge into parts; none
  /// where one was too long to keep or the runs were written in one part.
  std::vector<std::vector<RunSample>> samples;
  bool sampled = true;
  uint64_t sample_bytes = 0;
  /// The budget the samples take a small part of.
  uint64_t budget = 0;
};

/// Keeps a sample of a run until the merge. They live beside the budget:
/// where they would take more than a small part of it, the merge goes
/// without them.
void keep_sample(Runs* runs, RunSample sample);

/// The reading buffer of each of |runs| runs in each of |parts| merges:
/// the budget's share, however small. A buffer grows to the longest line
/// of its run, and a floor above the share made many small runs take far
/// more than the budget.
size_t run_buffer_bytes(uint64_t budget, size_t runs, size_t parts);
