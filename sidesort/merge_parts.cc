#include "merge_parts.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/threads.h"
#include "line_keys.h"
#include "part_result.h"
#include "positioned_output.h"
#include "progress.h"

namespace {

/// How far the parts of a merge have written, for the progress line, and
/// read, for the runs' file.
struct PartProgress {
  MergeProgress* shown = nullptr;
  /// Shared by the parts: the bytes all have written.
  std::atomic<uint64_t>* written = nullptr;
  uint64_t counted = 0;
  bool show = false;
  /// The part's ranges of the runs.
  ReadRuns read;
};

void count_part_progress(void* context, uint64_t written) {
  PartProgress* p = static_cast<PartProgress*>(context);
  uint64_t all =
      p->written->fetch_add(written - p->counted) + (written - p->counted);
  p->counted = written;
  if (p->show) show_merge_progress(p->shown, all);
  discard_read(&p->read);
}

/// Where the parts start in each run and in the output.
struct PartPlan {
  size_t parts = 0;
  /// Where part t starts in run r: bounds[t * runs + r]; the runs' ends
  /// last.
  std::vector<int64_t> bounds;
  /// Where part t starts in the output; the end last.
  std::vector<int64_t> offsets;
};

/// Where the part whose keys start at |split|'s starts in |run|, which
/// the part before starts at |previous| in. -1 on a read error.
int64_t cut_run(const FileRange& run, const std::vector<RunSample>& samples,
                const RunSample* split, int64_t previous,
                const KeyFields& fields) {
  // From the last sample before the split: the lines after it, up to the
  // next sample, are all that need reading.
  auto after =
      std::lower_bound(samples.begin(), samples.end(), split,
                       [&](const RunSample& a, const RunSample* b) {
                         return compare_line_keys(a.line, b->line, fields) < 0;
                       });
  int64_t from = run.offset;
  if (after != samples.begin()) {
    from += static_cast<int64_t>((after - 1)->offset);
  } else if (!samples.empty() && samples.front().offset == 0) {
    // The run's first line is not before the split.
    return std::max(from, previous);
  }
  from = std::max(from, previous);
  return first_not_before(run, from, split->line, fields);
}

/// Cuts the runs into plan->parts parts of about equal size, by the
/// samples of all runs in order. False on a read error.
bool cut_parts(const std::vector<const Run*>& runs, const KeyFields& fields,
               const std::vector<const RunSample*>& all, PartPlan* plan) {
  size_t parts = plan->parts;
  size_t count = runs.size();
  std::vector<int64_t>& bounds = plan->bounds;
  bounds.assign((parts + 1) * count, 0);
  for (size_t r = 0; r < count; ++r) {
    bounds[r] = runs[r]->range.offset;
    bounds[parts * count + r] = runs[r]->range.end;
  }
  for (size_t t = 1; t < parts; ++t) {
    const RunSample* split = all[part_begin(all.size(), t, parts)];
    for (size_t r = 0; r < count; ++r) {
      int64_t at = cut_run(runs[r]->range, runs[r]->samples, split,
                           bounds[(t - 1) * count + r], fields);
      if (at < 0) return false;
      bounds[t * count + r] = at;
    }
  }
  return true;
}

/// Where each part starts writing, from |base| on.
void place_parts(size_t count, int64_t base, PartPlan* plan) {
  size_t parts = plan->parts;
  plan->offsets.assign(parts + 1, 0);
  plan->offsets[0] = base;
  for (size_t t = 0; t < parts; ++t) {
    int64_t bytes = 0;
    for (size_t r = 0; r < count; ++r) {
      bytes += plan->bounds[(t + 1) * count + r] - plan->bounds[t * count + r];
    }
    plan->offsets[t + 1] = plan->offsets[t] + bytes;
  }
}

/// A part's merge as the part keeps it: |error| is errno after it.
PartResult part_result(MergeResult merged, int error) {
  PartResult result;
  result.error = error;
  if (merged == MergeResult::kFileError) result.fault = PartFault::kFileError;
  if (merged == MergeResult::kShortLine) {
    result.fault = PartFault::kRunReadBackWrong;
  }
  return result;
}

/// The merge's result that a part's stands for.
MergeResult merge_result(const PartResult& result) {
  if (result.fault == PartFault::kFileError) return MergeResult::kFileError;
  if (result.fault == PartFault::kRunReadBackWrong) {
    return MergeResult::kShortLine;
  }
  return MergeResult::kDone;
}

/// Merges the parts side by side, each into its place in |out_fd|.
MergeResult merge_parts(const std::vector<const Run*>& runs,
                        const PartPlan& plan, const KeyFields& fields,
                        uint64_t budget, Output* out, int out_fd,
                        Progress* progress) {
  size_t parts = plan.parts;
  size_t count = runs.size();
  // Each part's ranges of the runs, and its output.
  std::vector<FileRange> ranges(parts * count);
  for (size_t t = 0; t < parts; ++t) {
    for (size_t r = 0; r < count; ++r) {
      FileRange& range = ranges[t * count + r];
      range.fd = runs[r]->range.fd;
      range.offset = plan.bounds[t * count + r];
      range.end = plan.bounds[(t + 1) * count + r];
    }
  }
  PositionedOutputs outs;
  open_positioned(&outs, out_fd, plan.offsets, parts);
  size_t buffer = run_buffer_bytes(budget, count, parts);
  MergeProgress shown{
      progress, count,
      static_cast<uint64_t>(plan.offsets[parts] - plan.offsets[0])};
  std::atomic<uint64_t> written{0};
  std::vector<PartProgress> part_progress(parts);
  part_progress[0].show = true;
  for (size_t t = 0; t < parts; ++t) {
    PartProgress& p = part_progress[t];
    p.shown = &shown;
    p.written = &written;
    start_discarding(&p.read, &ranges[t * count], count);
  }
  std::vector<PartResult> results(parts);
  side_by_side(parts, [&](size_t t) {
    try {
      std::vector<Reader> readers(count);
      for (size_t r = 0; r < count; ++r) {
        readers[r] = range_reader(&ranges[t * count + r]);
      }
      Output* part = gather_part(&outs, t, t);
      MergeResult merged =
          merge_runs(readers.data(), count, fields, buffer, part,
                     count_part_progress, &part_progress[t]);
      results[t] = part_result(merged, errno);
      output_flush(part);
    } catch (...) {
      results[t].fault = PartFault::kNoMemory;
    }
  });
  close_positioned(&outs, out);
  rethrow_no_memory(results.data(), parts);
  MergeResult result = MergeResult::kDone;
  for (size_t t = 0; t < parts && result == MergeResult::kDone; ++t) {
    result = merge_result(results[t]);
    errno = results[t].error;
  }
  seek_past_parts(out_fd, plan.offsets[parts], out);
  return result;
}

}  // namespace

bool merge_in_parts(const std::vector<const Run*>& runs,
                    const KeyFields& fields, int threads, uint64_t budget,
                    Output* out, int out_fd, Progress* progress,
                    MergeResult* result) {
  PartPlan plan;
  plan.parts = static_cast<size_t>(threads);
  size_t count = runs.size();
  uint64_t bytes = 0;
  std::vector<const RunSample*> all;
  for (const Run* run : runs) {
    bytes += static_cast<uint64_t>(run->range.end - run->range.offset);
    for (const RunSample& sample : run->samples) all.push_back(&sample);
  }
  if (plan.parts < 2 || count < 2 || all.empty() ||
      bytes < (uint64_t{1} << 20) || out_fd < 0 || !output_flush(out)) {
    return false;
  }
  int64_t base = platform_write_offset(out_fd);
  if (base < 0) return false;
  std::sort(all.begin(), all.end(),
            [&fields](const RunSample* a, const RunSample* b) {
              return compare_line_keys(a->line, b->line, fields) < 0;
            });
  if (!cut_parts(runs, fields, all, &plan)) {
    *result = MergeResult::kFileError;
    return true;
  }
  place_parts(count, base, &plan);
  *result = merge_parts(runs, plan, fields, budget, out, out_fd, progress);
  return true;
}
