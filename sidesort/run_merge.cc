#include "run_merge.h"

#include <errno.h>

#include <cstdint>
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

/// Starts every run at its first line; |done| marks those that have none.
MergeResult start_runs(Reader* readers, std::vector<RunLines>* runs,
                       size_t buffer_bytes, const KeyFields& fields,
                       std::string_view* key, std::vector<char>* done) {
  for (size_t i = 0; i < runs->size(); ++i) {
    start_run_lines(&(*runs)[i], readers[i], buffer_bytes);
    RunStep step = next_run_line(&(*runs)[i], fields, key);
    if (step == RunStep::kError || step == RunStep::kShort) {
      return result_of(step);
    }
    (*done)[i] = step == RunStep::kEnd;
  }
  return MergeResult::kDone;
}

/// The runs' current lines in a tree of losers: each inner node holds the
/// run that lost the match there, node 0 the winner, the first line in
/// order. A line taken, its run's next plays its way up alone: one match
/// a level, where a heap takes two.
// Leaf i is node count + i; inner nodes 1 to count - 1.
struct LoserTree {
  std::vector<RunLines>* runs;
  const KeyFields* fields;
  std::vector<char> done;
  std::vector<size_t> node;

  /// Whether run |a|'s line goes out before run |b|'s: by key, then by
  /// run number, which keeps input order; a run with no line left last.
  bool before(size_t a, size_t b) const {
    const RunLines& x = (*runs)[a];
    const RunLines& y = (*runs)[b];
    if (x.prefix.high != y.prefix.high) return x.prefix.high < y.prefix.high;
    if (x.prefix.low != y.prefix.low) return x.prefix.low < y.prefix.low;
    if (done[a] || done[b]) return !done[a] && (done[b] || a < b);
    int c = x.prefix.whole && y.prefix.whole
                ? 0
                : compare_line_keys(x.line, y.line, *fields);
    return c != 0 ? c < 0 : a < b;
  }

  /// The winner below node |n|, its losers kept on the way.
  size_t build(size_t n) {
    size_t count = done.size();
    if (n >= count) return n - count;
    size_t l = build(2 * n), r = build(2 * n + 1);
    if (before(l, r)) {
      node[n] = r;
      return l;
    }
    node[n] = l;
    return r;
  }

  /// Plays run |w|'s new line up from its leaf: the new winner.
  void replay(size_t w) {
    for (size_t n = (w + done.size()) / 2; n >= 1; n /= 2) {
      if (before(node[n], w)) std::swap(node[n], w);
    }
    node[0] = w;
  }
};

/// A run with no line left sorts after every line.
void mark_done(LoserTree* tree, size_t run) {
  tree->done[run] = 1;
  (*tree->runs)[run].prefix = KeyPrefix{UINT64_MAX, UINT64_MAX, false};
}

}  // namespace

MergeResult merge_runs(Reader* runs, size_t count, const KeyFields& fields,
                       size_t buffer_bytes, Output* out,
                       void (*progress)(void* context, uint64_t written),
                       void* progress_context, MergeSamples* samples) {
  if (buffer_bytes < 64) buffer_bytes = 64;
  if (count == 0) return MergeResult::kDone;
  // Each closed when it goes.
  std::vector<RunLines> cursors(count);
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  LoserTree tree{&cursors, &fields, std::vector<char>(count),
                 std::vector<size_t>(count)};
  MergeResult started =
      start_runs(runs, &cursors, buffer_bytes, fields, key.data(), &tree.done);
  if (started != MergeResult::kDone) return started;
  for (size_t i = 0; i < count; ++i) {
    if (tree.done[i]) mark_done(&tree, i);
  }
  tree.node[0] = tree.build(1);
  uint64_t written = 0, shown = 0;
  for (size_t top = tree.node[0]; !tree.done[top]; top = tree.node[0]) {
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
    if (step == RunStep::kEnd) mark_done(&tree, top);
    tree.replay(top);
    if (written - shown > (uint64_t{4} << 20)) {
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
