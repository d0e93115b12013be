// The sorted runs: in levels, each level's runs one after another in a
// temporary file of its own, each run with samples of its lines that cut
// the last merge into parts.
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

/// Runs merged at once. Sorting 4,000,000 lines of 48 bytes at -S 1
/// (1.3 million runs) took 39 s at 64, 69 s at 16 and 160 s at 32 (each
/// merge then takes and gives back the heap its buffers need); at -S 100K
/// and -S 1M the fan-ins from 16 to 64 were alike within noise, 8 about
/// 20% slower.
constexpr size_t kFanIn = 64;

struct Run {
  FileRange range;
  /// Lines at even steps, to cut the last merge into parts.
  std::vector<RunSample> samples;
};

/// Runs in input order, in a file that is closed, and so gone, once they
/// are merged into the next level.
struct RunLevel {
  int fd = -1;
  uint64_t bytes = 0;
  std::vector<Run> runs;
};

struct Runs {
  /// levels[0] holds the runs written from chunks, levels[k + 1] those
  /// merged from kFanIn runs of levels[k]: a level's runs all hold input
  /// from before those of the levels below it.
  std::vector<RunLevel> levels;
  /// Whether every run has its samples: none where one was too long to
  /// keep, or they would take more than a small part of the budget.
  bool sampled = true;
  uint64_t sample_bytes = 0;
  /// The budget the samples take a small part of.
  uint64_t budget = 0;
  /// Runs written from chunks so far, for the progress line.
  uint64_t made = 0;
  Runs() = default;
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;
  ~Runs();
};

/// The runs left, in input order: the highest level's first.
std::vector<const Run*> runs_in_order(const Runs& runs);

/// Starts a new run at the end of level |level|, in a file of its own
/// made in |folder| where the level has none. False with errno set.
bool start_run(Runs* runs, size_t level, const std::string& folder);

/// Keeps a sample of the newest run of level 0 until the merge.
void keep_sample(Runs* runs, RunSample sample);

/// Counts the samples of a run just finished, and drops them all where
/// they would take more than a small part of the budget.
void count_samples(Runs* runs, const std::vector<RunSample>& samples);

/// Closes level |level|'s file and forgets its runs, their samples too.
void drop_level(Runs* runs, size_t level);

/// Runs read through |ranges| (|count| of them), and where each was given
/// back up to.
struct ReadRuns {
  FileRange* ranges = nullptr;
  size_t count = 0;
  std::vector<int64_t> dropped;
};

/// Starts giving back what is read of |count| runs through |ranges|.
void start_discarding(ReadRuns* read, FileRange* ranges, size_t count);

/// Gives back the pages of the runs' files read so far, a few MiB or more
/// a range at a time: the file's cache, and its dirty pages before the
/// system writes them to disk, shrink as the merge goes rather than all at
/// once when the file closes. Nothing where the system cannot.
void discard_read(ReadRuns* read);

/// A merge's progress, passed on, that gives back what it has read.
struct DiscardingProgress {
  void (*progress)(void* context, uint64_t written) = nullptr;
  void* context = nullptr;
  ReadRuns read;
};

/// The merge's progress callback for a DiscardingProgress in |context|.
void progress_and_discard(void* context, uint64_t written);

/// The reading buffer of each of |runs| runs in each of |parts| merges,
/// which share |budget|. A buffer grows to the longest line of its run.
/// At most kFanIn runs merge at once: a floor of a few pages, above the
/// share of a tiny budget, costs little memory and spares a read a line.
size_t run_buffer_bytes(uint64_t budget, size_t runs, size_t parts);
