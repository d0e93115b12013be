#include "run_levels.h"

#include <errno.h>

#include <new>
#include <vector>

#include "keyed/output.h"
#include "progress.h"

namespace {

/// Merges the runs of level |k| into a new run at the end of level k + 1,
/// which holds earlier input, then drops level |k|.
MergeResult merge_level(Runs* runs, size_t k, const LevelMerge& how) {
  if (!start_run(runs, k + 1, *how.folder)) return MergeResult::kFileError;
  RunLevel& from = runs->levels[k];
  RunLevel& to = runs->levels[k + 1];
  size_t count = from.runs.size();
  std::vector<FileRange> ranges(count);
  std::vector<Reader> readers(count);
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    ranges[i] = from.runs[i].range;
    readers[i] = range_reader(&ranges[i]);
    bytes += static_cast<uint64_t>(ranges[i].end - ranges[i].offset);
  }
  MergeSamples samples;
  samples.step = bytes / kSamplesPerRun + 1;
  Output out;
  if (!output_open(&out, fd_sink(to.fd), false)) throw std::bad_alloc();
  MergeProgress shown{how.progress, count, bytes};
  // What is read of level k goes as level k + 1 grows: the runs' files
  // take about the space of one level, not two.
  DiscardingProgress told;
  told.progress = show_merge_progress;
  told.context = &shown;
  start_discarding(&told.read, ranges.data(), count);
  MergeResult result = merge_runs(readers.data(), count, *how.fields,
                                  run_buffer_bytes(how.budget, count, 1), &out,
                                  progress_and_discard, &told,
                                  runs->sampled ? &samples : nullptr);
  int error = errno;
  if (!output_close(&out) && result == MergeResult::kDone) {
    result = MergeResult::kFileError;
    error = out.error;
  }
  if (result != MergeResult::kDone) {
    errno = error;
    return result;
  }
  // Each line goes out as it came in, its line end too.
  to.bytes += bytes;
  Run& run = to.runs.back();
  run.range.end = static_cast<int64_t>(to.bytes);
  drop_level(runs, k);
  if (!samples.kept) runs->sampled = false;
  run.samples = std::move(samples.samples);
  count_samples(runs, run.samples);
  return MergeResult::kDone;
}

}  // namespace

MergeResult merge_full_levels(Runs* runs, const LevelMerge& how) {
  for (size_t k = 0; k < runs->levels.size(); ++k) {
    if (runs->levels[k].runs.size() < kFanIn) break;
    MergeResult result = merge_level(runs, k, how);
    if (result != MergeResult::kDone) return result;
  }
  return MergeResult::kDone;
}

MergeResult merge_to_fan_in(Runs* runs, const LevelMerge& how) {
  size_t left = runs_in_order(*runs).size();
  // A level merged up goes after the runs of the level above, and stays
  // before those of the levels below: a level of one run, which merging
  // would only copy, can stay where it is.
  for (size_t k = 0; left > kFanIn && k < runs->levels.size(); ++k) {
    size_t count = runs->levels[k].runs.size();
    if (count < 2) continue;
    MergeResult result = merge_level(runs, k, how);
    if (result != MergeResult::kDone) return result;
    left -= count - 1;
  }
  return MergeResult::kDone;
}
