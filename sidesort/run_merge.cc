#include "run_merge.h"

#include <errno.h>

#include <new>
#include <utility>
#include <vector>

#include "keyed/line_source.h"
#include "keyed/output.h"
#include "line_keys.h"

namespace {

/// One run as the merge reads it: its lines, the current one's key prefix.
struct RunLines {
  ScopedLineSource source;
  std::string_view line;
  KeyPrefix prefix;
};

enum class RunStep { kLine, kEnd, kError, kShort };

/// Starts |run| reading |reader| into a buffer of |capacity| bytes.
void start_run_lines(RunLines* run, Reader reader, size_t capacity) {
  // Nothing of a line is needed once the next is read.
  if (!line_source_start(&run->source.s, "", reader, capacity, 0, nullptr)) {
    throw std::bad_alloc();
  }
}

/// Why |source| gave no line: its end, or a read error with errno set.
RunStep run_end(const LineSource& source) {
  if (!source.bad) return RunStep::kEnd;
  if (source.error == ENOMEM) throw std::bad_alloc();
  errno = source.error;
  return RunStep::kError;
}

/// Moves |run| to its next line and takes its key prefix; |key| has room
/// for every field.
RunStep next_run_line(RunLines* run, const KeyFields& fields,
                      std::string_view* key) {
  if (!read_line(&run->source.s, &run->line)) return run_end(run->source.s);
  if (extract_key(run->line, fields, key) >= 0) return RunStep::kShort;
  run->prefix = key_prefix(key, fields);
  return RunStep::kLine;
}

MergeResult result_of(RunStep step) {
  return step == RunStep::kError ? MergeResult::kFileError
                                 : MergeResult::kShortLine;
}

/// Keeps |line|, at |offset| of the output, as its next sample.
void take_sample(MergeSamples* s, uint64_t offset, std::string_view line) {
  while (s->next <= offset) s->next += s->step;
  if (line.size() > kLongestSample || !s->kept) {
    s->kept = false;
    return;
  }
  s->samples.push_back(RunSample{offset, std::string(line)});
}

/// Starts every run at its first line; |heap| gets the runs that have one.
MergeResult start_runs(Reader* readers, std::vector<RunLines>* runs,
                       size_t buffer_bytes, const KeyFields& fields,
                       std::string_view* key, std::vector<size_t>* heap) {
  for (size_t i = 0; i < runs->size(); ++i) {
    start_run_lines(&(*runs)[i], readers[i], buffer_bytes);
    RunStep step = next_run_line(&(*runs)[i], fields, key);
    if (step == RunStep::kError || step == RunStep::kShort) {
      return result_of(step);
    }
    if (step == RunStep::kLine) heap->push_back(i);
  }
  return MergeResult::kDone;
}

}  // namespace

MergeResult merge_runs(Reader* runs, size_t count, const KeyFields& fields,
                       size_t buffer_bytes, Output* out,
                       void (*progress)(void* context, uint64_t written),
                       void* progress_context, MergeSamples* samples) {
  if (buffer_bytes < 64) buffer_bytes = 64;
  // Each closed when it goes.
  std::vector<RunLines> cursors(count);
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  // A heap of the runs that still have a line, the first in order on top;
  // equal keys go by run number, which keeps input order.
  std::vector<size_t> heap;
  auto before = [&](size_t a, size_t b) {
    const RunLines& x = cursors[a];
    const RunLines& y = cursors[b];
    if (x.prefix.high != y.prefix.high) return x.prefix.high < y.prefix.high;
    if (x.prefix.low != y.prefix.low) return x.prefix.low < y.prefix.low;
    int c = x.prefix.whole && y.prefix.whole
                ? 0
                : compare_line_keys(x.line, y.line, fields);
    return c != 0 ? c < 0 : a < b;
  };
  auto sift_down = [&](size_t at) {
    size_t n = heap.size();
    for (;;) {
      size_t least = at, l = 2 * at + 1, r = l + 1;
      if (l < n && before(heap[l], heap[least])) least = l;
      if (r < n && before(heap[r], heap[least])) least = r;
      if (least == at) return;
      std::swap(heap[at], heap[least]);
      at = least;
    }
  };
  MergeResult started =
      start_runs(runs, &cursors, buffer_bytes, fields, key.data(), &heap);
  if (started != MergeResult::kDone) return started;
  for (size_t i = heap.size() / 2; i-- > 0;) sift_down(i);
  uint64_t written = 0, shown = 0;
  while (!heap.empty()) {
    size_t top = heap[0];
    std::string_view raw = current_line_with_end(&cursors[top].source.s);
    if (samples != nullptr && written >= samples->next) {
      take_sample(samples, written, cursors[top].line);
    }
    output_append(out, raw);
    written += raw.size();
    RunStep step = next_run_line(&cursors[top], fields, key.data());
    if (step == RunStep::kError || step == RunStep::kShort) {
      return result_of(step);
    }
    if (step == RunStep::kEnd) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    sift_down(0);
    if (written - shown > (uint64_t{16} << 20)) {
      // A failed output takes nothing more: no need to go on.
      if (out->failed) break;
      shown = written;
      if (progress != nullptr) progress(progress_context, written);
    }
  }
  return MergeResult::kDone;
}

int64_t first_not_before(const FileRange& run, int64_t from,
                         std::string_view line, const KeyFields& fields) {
  FileRange range = run;
  range.offset = from;
  RunLines c;
  start_run_lines(&c, range_reader(&range), size_t{64} << 10);
  int64_t at = from;
  while (read_line(&c.source.s, &c.line)) {
    if (compare_line_keys(c.line, line, fields) >= 0) return at;
    at += static_cast<int64_t>(current_line_with_end(&c.source.s).size());
  }
  return run_end(c.source.s) == RunStep::kError ? -1 : run.end;
}
