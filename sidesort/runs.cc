#include "runs.h"

#include <errno.h>

#include <utility>

#include "keyed/platform.h"
#include "keyed/platform_temp.h"

namespace {

constexpr size_t kBufferFloor = 4096;

/// Forgets every sample, once one run goes without.
void drop_samples(Runs* runs) {
  runs->sampled = false;
  runs->sample_bytes = 0;
  for (RunLevel& level : runs->levels) {
    for (Run& run : level.runs) std::vector<RunSample>().swap(run.samples);
  }
}

uint64_t bytes_of(const std::vector<RunSample>& samples) {
  uint64_t bytes = 0;
  for (const RunSample& sample : samples) {
    bytes += sample.line.size() + sizeof sample;
  }
  return bytes;
}

/// Where the samples have outgrown their part of the budget, they go.
void check_room(Runs* runs) {
  // A budget of 32 MiB leaves 2 MiB for samples; from 64 MiB up it stays at 4 MiB.
  uint64_t room = runs->budget / 16;
  if (room > (uint64_t{4} << 20)) room = uint64_t{4} << 20;
  if (runs->sample_bytes > room) drop_samples(runs);
}

}  // namespace

Runs::~Runs() {
  for (RunLevel& level : levels) {
    if (level.fd >= 0) platform_close(level.fd);
  }
}

std::vector<const Run*> runs_in_order(const Runs& runs) {
  std::vector<const Run*> order;
  for (size_t k = runs.levels.size(); k-- > 0;) {
    for (const Run& run : runs.levels[k].runs) order.push_back(&run);
  }
  return order;
}

bool start_run(Runs* runs, size_t level, const std::string& folder) {
  if (runs->levels.size() <= level) runs->levels.resize(level + 1);
  RunLevel& at = runs->levels[level];
  if (at.fd < 0) {
    at.fd = create_run_file(folder);
    if (at.fd < 0) return false;
    at.bytes = 0;
  }
  Run run;
  run.range.fd = at.fd;
  // The caller must add the finished run's size to bytes, or the next run starts at this same
  // offset.
  run.range.offset = static_cast<int64_t>(at.bytes);
  run.range.end = run.range.offset;
  at.runs.push_back(std::move(run));
  if (level == 0) ++runs->made;
  return true;
}

void keep_sample(Runs* runs, RunSample sample) {
  if (!runs->sampled) return;
  // Counted before the move below, which may empty the line.
  runs->sample_bytes += sample.line.size() + sizeof sample;
  runs->levels[0].runs.back().samples.push_back(std::move(sample));
  check_room(runs);
}

void count_samples(Runs* runs, const std::vector<RunSample>& samples) {
  if (!runs->sampled) {
    // Frees samples stored since the flag was cleared; left uncounted, they would make
    // drop_level's subtraction wrap below zero.
    drop_samples(runs);
    return;
  }
  runs->sample_bytes += bytes_of(samples);
  check_room(runs);
}

void drop_level(Runs* runs, size_t level) {
  RunLevel& at = runs->levels[level];
  for (const Run& run : at.runs) runs->sample_bytes -= bytes_of(run.samples);
  std::vector<Run>().swap(at.runs);
  // The file has no name: closed, its space is the file system's again.
  if (at.fd >= 0) platform_close(at.fd);
  at.fd = -1;
  at.bytes = 0;
}

size_t run_buffer_bytes(uint64_t budget, size_t runs, size_t parts) {
  // With 1 MiB and 64 runs, one part gets 16131 bytes a run; four parts get 4032, raised to 4096.
  // parts must not be 0.
  size_t buffer = static_cast<size_t>(budget / (runs + 1) / parts);
  if (buffer < kBufferFloor) buffer = kBufferFloor;
  if (buffer > (size_t{4} << 20)) buffer = size_t{4} << 20;
  return buffer;
}

void start_discarding(ReadRuns* read, FileRange* ranges, size_t count) {
  read->ranges = ranges;
  read->count = count;
  read->dropped.clear();
  for (size_t r = 0; r < count; ++r) read->dropped.push_back(ranges[r].offset);
}

void discard_read(ReadRuns* read) {
  // Each call takes the file's lock: a few large ones, and what is left at
  // the end goes with the file (at 192 MB in 15 parts, discarding each
  // part's rest as it ended cost more CPU time than it saved).
  constexpr int64_t kLeast = int64_t{4} << 20;
  for (size_t r = 0; r < read->count && !read->dropped.empty(); ++r) {
    const FileRange& range = read->ranges[r];
    if (range.offset - read->dropped[r] < kLeast) continue;
    if (!platform_discard(range.fd, read->dropped[r], range.offset)) {
      // Not on this system: the file goes whole at its close.
      read->dropped.clear();
      return;
    }
    read->dropped[r] = range.offset;
  }
}

void progress_and_discard(void* context, uint64_t written) {
  DiscardingProgress* p = static_cast<DiscardingProgress*>(context);
  if (p->progress != nullptr) p->progress(p->context, written);
  discard_read(&p->read);
}
