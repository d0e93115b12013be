// The job: the input opened, sorted in memory where it fits the budget
// and written out from there, else written in sorted runs and merged;
// the output, standard output or a file replaced once it is complete.
#include <errno.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "check.h"
#include "chunk_sort.h"
#include "chunk_write.h"
#include "frame.h"
#include "index.h"
#include "input_windows.h"
#include "keyed/byte_io.h"
#include "keyed/exit_status.h"
#include "keyed/input_file.h"
#include "keyed/line_scan.h"
#include "keyed/messages.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/platform_temp.h"
#include "keyed/threads.h"
#include "merge_parts.h"
#include "progress.h"
#include "run_levels.h"
#include "run_merge.h"
#include "runs.h"
#include "sort.h"

namespace {

/// Closes the input, once nothing of it is mapped, and forgets its message
/// for a cut: its descriptor may come back for another file.
void close_input(WindowedInput* in, InputFile* input) {
  input_release_buffer(in);
  set_cut_short_message(input->fd, std::string());
  input_close(input);
}

/// The line end a last line without one gets: the first data line's (the
/// first after the header).
struct FillEnd {
  std::string bytes;
  bool known = false;
};

/// Learns the line end of the first data line, at |data|, which a last
/// line without one gets; none when that line has none, as it is then the
/// only data line.
void learn_fill_end(FillEnd* fill, const char* data, size_t size) {
  if (fill->known) return;
  fill->known = true;
  ScannedLine line;
  if (scan_line(data, size, &line) == Scan::kLine) {
    fill->bytes.assign(data + line.line.size(), line.span - line.line.size());
  }
}

/// How the budget splits between the window of input bytes and the index.
struct Limits {
  size_t window = 0;
  size_t max_lines = 0;
};

/// The window of input bytes and the index share the budget: lines of 50
/// bytes or so fill both about together. The window's share; the rest is
/// the index's.
uint64_t window_share(uint64_t budget) { return budget / 8 * 5; }

uint64_t index_share(uint64_t budget) { return budget - window_share(budget); }

Limits split_budget(uint64_t budget) {
  Limits limits;
  uint64_t window64 = window_share(budget);
  if (window64 > SIZE_MAX / 2) window64 = SIZE_MAX / 2;
  if (window64 > kMaxChunk / 2) window64 = kMaxChunk / 2;
  limits.window = static_cast<size_t>(window64);
  // An item and its scratch room per line.
  limits.max_lines =
      static_cast<size_t>(index_share(budget) / (2 * sizeof(SortItem)));
  if (limits.max_lines == 0) limits.max_lines = 1;
  return limits;
}

/// Cuts the next chunk from the window of |n| bytes, split into pieces
/// and counted: its size. 0 where the window must first reach |*want|
/// bytes.
size_t next_chunk(ChunkIndex* index, const char* data, size_t n, bool at_end,
                  const Limits& limits, int threads, size_t* want) {
  // The rest of the input in the window: counted side by side, it is
  // one chunk when its lines fit the index, as they mostly do.
  size_t size = 0;
  if (at_end) {
    split_chunk(index, data, n, threads);
    if (count_chunk(index) <= limits.max_lines) size = n;
  }
  if (size == 0) {
    size = chunk_end(data, n, at_end, limits.max_lines);
    if (size == 0) {
      // One line longer than the window: the window grows to hold it.
      *want = n < SIZE_MAX / 2 ? n * 2 : SIZE_MAX;
      return 0;
    }
    split_chunk(index, data, size, threads);
    count_chunk(index);
  }
  if (!at_end && size == n && data[n - 1] == kEndOfInput) {
    // A pipe that filled the window may end with its 0x1A, or go on:
    // only reading on tells.
    *want = n + 1;
    return 0;
  }
  return size;
}

/// All of the input in memory, sorted: straight out from where the lines
/// are.
int write_sorted_input(const SortedChunk& chunk, const FillEnd& fill,
                       const SortJob& job, const WindowedInput& in, Output* out,
                       int out_fd, Progress* progress, const Reporter* r) {
  write_chunk(chunk, fill.bytes, job.threads, out, out_fd, nullptr, progress);
  if (mapped_input_cut(&in)) {
    // Some lines may be zeros or missing: the cut is the fault to tell,
    // not the output's, and the lines held back stay unwritten. What went
    // to standard output at an offset goes too, gaps and all.
    out->failed = false;
    out->size = 0;
    cut_output_to_start();
    report_input_cut_short(r, job.input);
    return kExitTrouble;
  }
  return kExitOk;
}

/// The index and the runs of one sort, given back however it ends.
struct SortState {
  ChunkIndex index;
  Runs runs;
  ~SortState() { release_items(&index); }
};

/// The longest line the window had to grow for, thrown where memory then
/// runs out: no smaller budget holds it.
struct LongLine {
  uint64_t line = 0;
  /// It is longer than this.
  uint64_t bytes = 0;
};

/// Notes that line |line| is longer than the window of |n| bytes when the
/// window is to double (|want|) to hold it.
void note_long_line(LongLine* longest, uint64_t line, size_t n, size_t want) {
  if (want / 2 >= n && n > longest->bytes) *longest = LongLine{line, n};
}

/// How much of a regular file is read, with the runs made of it.
void show_reading(Progress* progress, const WindowedInput& in, uint64_t runs) {
  if (in.size <= 0) return;
  progress_show(progress, MessageId::kProgressReading,
                mib(static_cast<uint64_t>(in.offset)),
                mib(static_cast<uint64_t>(in.size)),
                static_cast<unsigned long long>(runs));
}

/// Reports how a merge of runs went wrong, if it did: kExitTrouble then.
int merge_status(MergeResult result, const SortJob& job, const Reporter* r) {
  if (result == MergeResult::kDone) return kExitOk;
  if (result == MergeResult::kShortLine) {
    // We wrote every line with its key: the file or its disk is at fault.
    report_run_read_back_wrong(r, job.temp_folder.c_str());
  } else {
    report_path_error(r, job.temp_folder.c_str(), errno);
  }
  return kExitTrouble;
}

/// Writes a sorted chunk as the next run. False, reported, where it
/// could not be.
bool write_run(const SortedChunk& chunk, const FillEnd& fill,
               const SortJob& job, const WindowedInput& in, Runs* runs,
               Progress* progress, const Reporter* r) {
  if (!start_run(runs, 0, job.temp_folder)) {
    report_path_error(r, job.temp_folder.c_str(), errno);
    return false;
  }
  RunLevel& level = runs->levels[0];
  Output run;
  if (!output_open(&run, fd_sink(level.fd), false)) throw std::bad_alloc();
  uint64_t run_size = write_chunk(chunk, fill.bytes, job.threads, &run,
                                  level.fd, runs, progress);
  count_samples(runs, {});
  bool cut = mapped_input_cut(&in);
  if (!output_close(&run) || cut) {
    if (cut) {
      report_input_cut_short(r, job.input);
    } else {
      report_path_error(r, job.temp_folder.c_str(), run.error);
    }
    return false;
  }
  level.bytes += run_size;
  level.runs.back().range.end = static_cast<int64_t>(level.bytes);
  return true;
}

/// Merges the runs into |out|: down to at most kFanIn runs first, then
/// in parts side by side where the output and the runs allow, else in one
/// pass.
int merge_sorted_runs(Runs* runs, const SortJob& job, uint64_t budget,
                      Output* out, int out_fd, Progress* progress,
                      const Reporter* r) {
  LevelMerge how{&job.fields, &job.temp_folder, budget, progress};
  MergeResult result = merge_to_fan_in(runs, how);
  if (result != MergeResult::kDone) {
    return merge_status(result, job, r);
  }
  std::vector<const Run*> last = runs_in_order(*runs);
  if (!runs->sampled || !merge_in_parts(last, job.fields, job.threads, budget,
                                        out, out_fd, progress, &result)) {
    size_t count = last.size();
    std::vector<FileRange> ranges(count);
    std::vector<Reader> readers(count);
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
      ranges[i] = last[i]->range;
      readers[i] = range_reader(&ranges[i]);
      bytes += static_cast<uint64_t>(ranges[i].end - ranges[i].offset);
    }
    size_t buffer = run_buffer_bytes(budget, count, 1);
    MergeProgress m{progress, count, bytes};
    DiscardingProgress told;
    told.progress = show_merge_progress;
    told.context = &m;
    start_discarding(&told.read, ranges.data(), count);
    result = merge_runs(readers.data(), count, job.fields, buffer, out,
                        progress_and_discard, &told);
  }
  return merge_status(result, job, r);
}

/// Merges the runs of each level that is full, in the room the index
/// leaves while it is given back. False, reported, where that failed.
bool merge_full(SortState* state, const SortJob& job, uint64_t budget,
                Progress* progress, const Reporter* r) {
  if (state->runs.levels[0].runs.size() < kFanIn) return true;
  // The next chunk takes the index again: the merge runs in its share.
  release_items(&state->index);
  LevelMerge how{&job.fields, &job.temp_folder, index_share(budget), progress};
  MergeResult result = merge_full_levels(&state->runs, how);
  return merge_status(result, job, r) == kExitOk;
}

// Checks the lines of the chunk just indexed, says what looks like an
// unmarked header or trailer at the input's ends, and counts the lines in
// |lines_before|. False where the run must end with trouble.
bool check_chunk(const SortJob& job, const Frame& frame, const SortState& state,
                 const char* data, size_t size, bool last,
                 const WindowedInput& in, uint64_t* lines_before,
                 const Reporter* r) {
  uint64_t short_line = 0;
  bool pieces_ok = check_pieces(state.index, size, last, *lines_before,
                                job.input, job.fields, r, &short_line);
  bool first = *lines_before == frame.header && state.runs.made == 0;
  if ((first || last) && (pieces_ok || short_line > 0)) {
    warn_of_unframed(data, size, first, last, *lines_before, job.fields, frame,
                     short_line, job.input, r);
  }
  if (!pieces_ok) return false;
  for (const Piece& piece : state.index.pieces) *lines_before += piece.made;
  return !last || data_ended_cleanly(in, *lines_before, job.input, r);
}

// The header, the merge of the runs made, if any, and the trailer.
int merge_all_runs(SortState* state, const SortJob& job, uint64_t budget,
                   const Frame& frame, WindowedInput* in, Output* out,
                   int out_fd, Progress* progress, const Reporter* r) {
  output_append(out, frame.head);
  int status = kExitOk;
  if (state->runs.made > 0) {
    // The index and the input's pages go back before the merge needs room.
    release_items(&state->index);
    input_release_buffer(in);
    platform_release_free_memory();
    status =
        merge_sorted_runs(&state->runs, job, budget, out, out_fd, progress, r);
  }
  if (status == kExitOk) output_append(out, in->held);
  return status;
}

/// Sorts the input a chunk at a time: one chunk in memory goes straight
/// to |out| (|out_fd| its descriptor), more become runs, merged into it.
// The header goes out just before the data, so that nothing is written
// where the data has a fault.
int sort_input(const SortJob& job, const Frame& frame, WindowedInput* in,
               Output* out, int out_fd, Progress* progress, const Reporter* r,
               LongLine* longest) {
  uint64_t budget = job.budget < 256 ? 256 : job.budget;
  Limits limits = split_budget(budget);
  SortState state;
  state.runs.budget = job.budget;
  FillEnd fill;
  uint64_t lines_before = frame.header;
  size_t want = limits.window;
  // All the input in one window may be one chunk, indexed before its
  // lines are counted: where it is not, it is counted as any other.
  bool uncounted_tried = false;
  for (;;) {
    const char* data;
    size_t n;
    bool at_end;
    if (!input_window(in, want, &data, &n, &at_end)) {
      report_window_fault(*in, frame, job.input, r);
      return kExitTrouble;
    }
    if (n == 0) {
      if (!data_ended_cleanly(*in, lines_before, job.input, r)) {
        return kExitTrouble;
      }
      break;
    }
    bool uncounted = at_end && state.runs.made == 0 && !uncounted_tried;
    size_t size = n;
    if (uncounted) {
      split_chunk(&state.index, data, n, job.threads);
    } else {
      size =
          next_chunk(&state.index, data, n, at_end, limits, job.threads, &want);
    }
    if (size == 0) {
      note_long_line(longest, lines_before + 1, n, want);
      continue;
    }
    learn_fill_end(&fill, data, size);
    want = limits.window;
    bool last = at_end && size == n;
    show_reading(progress, *in, state.runs.made);
    // A chunk that is all the input is indexed straight into its buckets,
    // in half the memory; runs as before (index_chunk tells why).
    if (uncounted) {
      uncounted_tried = true;
      if (!index_uncounted(&state.index, job.fields, limits.max_lines)) {
        continue;
      }
    } else {
      index_chunk(&state.index, job.fields, last && state.runs.made == 0);
    }
    if (!check_chunk(job, frame, state, data, size, last, *in, &lines_before,
                     r)) {
      return kExitTrouble;
    }
    SortedChunk chunk =
        sort_chunk(&state.index, data, size, job.fields, job.threads);
    if (last && state.runs.made == 0) {
      output_append(out, frame.head);
      int status =
          write_sorted_input(chunk, fill, job, *in, out, out_fd, progress, r);
      input_drop_pages(in, job.threads);
      if (status == kExitOk) output_append(out, in->held);
      return status;
    }
    if (!write_run(chunk, fill, job, *in, &state.runs, progress, r) ||
        !merge_full(&state, job, budget, progress, r)) {
      return kExitTrouble;
    }
    input_consume(in, size);
    if (last) break;
  }
  return merge_all_runs(&state, job, budget, frame, in, out, out_fd, progress,
                        r);
}

int sort_into(const SortJob& job, const Frame& frame, WindowedInput* in,
              Output* out, int out_fd, Progress* progress, const Reporter* r) {
  LongLine longest;
  try {
    return sort_input(job, frame, in, out, out_fd, progress, r, &longest);
  } catch (const std::bad_alloc&) {
    if (longest.bytes == 0) throw;
    throw longest;
  }
}

/// Sorts into a new file beside job.output, which takes its place once it
/// is complete; |input| is closed first, as Windows renames nothing over a
/// file that is open.
int sort_to_file(const SortJob& job, const Frame& frame, WindowedInput* in,
                 InputFile* input, Progress* progress, const Reporter* r) {
  if (output_is_input_stream(job.output, in->fd)) {
    // Opened for writing, a pipe we read would never end.
    report_input_is_output(r, job.input);
    return kExitTrouble;
  }
  OutputFile target;
  if (!output_file_open(&target, job.output, in->fd, job.temp_folder)) {
    if (target.unsafe_in_place) {
      report_in_place_unsafe(r, job.output);
    } else {
      report_path_error(r, target.blame.c_str(), errno);
    }
    return kExitTrouble;
  }
  Output file;
  int status = kExitTrouble;
  try {
    if (!output_open(&file, fd_sink(target.fd), false)) throw std::bad_alloc();
    status = sort_into(job, frame, in, &file, target.fd, progress, r);
  } catch (...) {
    output_close(&file);
    output_file_discard(&target);
    throw;
  }
  bool wrote = output_close(&file);
  if (status != kExitOk) {
    output_file_discard(&target);
    return status;
  }
  if (!wrote) {
    report_path_error(r, job.output, file.error);
    output_file_discard(&target);
    return kExitTrouble;
  }
  close_input(in, input);
  if (!output_file_finish(&target)) {
    report_path_error(r, target.blame.c_str(), errno);
    return kExitTrouble;
  }
  if (target.names_left > 0) {
    report_names_left(r, job.output, target.name_left, target.names_left);
  }
  return kExitOk;
}

/// |bytes| as a person reads a budget: "64 MiB", "11.6 GiB".
std::string budget_text(uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  bool whole = value == static_cast<double>(static_cast<uint64_t>(value));
  std::snprintf(text, sizeof text, whole ? "%.0f %s" : "%.1f %s", value,
                units[unit]);
  return text;
}

/// Sorts as |job| says (see sort_file).
int sort_all(const SortJob& job, Output* out, const Reporter* r) {
  // Every step of the sort shares these threads.
  ThreadPool pool;
  ThreadPoolUse use(&pool);
  Progress progress;
  progress.on = job.progress && progress_allowed(job.output == nullptr);
  progress.reporter = r;
  progress.start = std::chrono::steady_clock::now();
  // Every message from here on blanks the line first.
  Reporter owned = *r;
  progress_own_line(&progress, &owned);
  r = &owned;
  InputFile input;
  bool opened = input_open(&input, job.input, SIZE_MAX, r,
                           job.output == nullptr && !job.check);
  WindowedInput in;
  struct Close {
    WindowedInput* in;
    InputFile* input;
    Progress* progress;
    ~Close() {
      close_input(in, input);
      progress_clear(progress);
    }
  } close_all{&in, &input, &progress};
  if (!opened) return kExitTrouble;
  in.fd = input.fd;
  in.size = input.size;
  // An empty regular file may be one of the system's that tell no size.
  if (in.size == 0) in.size = -1;
  in.threads = job.threads;
  if (in.size > 0) prepare_cut_short_message(in.fd, job.input, r);
  Frame frame;
  frame.header = job.header;
  frame.trailer = job.trailer;
  if (!take_frame(&in, &frame, job.input, r)) return kExitTrouble;
  if (job.check) return check_sorted(job, frame, &in, &progress, r);
  if (job.output == nullptr) {
    // What the run writes to a regular file goes from here on: at its
    // offset, or at its end where it is opened to append; a merge reading
    // the lines as they come has no file there.
    if (job.out_fd >= 0 && output_flush(out)) {
      int64_t start = platform_write_offset(job.out_fd);
      if (start < 0) start = platform_regular_file_size(job.out_fd);
      if (start >= 0) set_output_start(job.out_fd, start);
    }
    return sort_into(job, frame, &in, out, job.out_fd, &progress, r);
  }
  return sort_to_file(job, frame, &in, &input, &progress, r);
}

// The address space a sorting thread takes: its stack and about the
// buffers it writes through.
constexpr uint64_t kThreadSpace = kThreadStackBytes + (uint64_t{2} << 20);

// The most a budget may be under the limits set on the process; 0 where
// none is set. Half of what a limit leaves: the rest is for the mapped
// input and the program. The threads' stacks take address space, not
// memory, and so do the buffers each thread writes through; an eighth of
// the space is left for the budget at least.
uint64_t budget_under_limits() {
  uint64_t most = control_group_memory_limit() / 2;
  uint64_t space = address_space_limit();
  if (space == 0) return most;
  uint64_t stacks = static_cast<uint64_t>(default_threads()) * kThreadSpace;
  uint64_t room = space > stacks ? (space - stacks) / 2 : 0;
  if (room < space / 8) room = space / 8;
  return most == 0 || room < most ? room : most;
}

}  // namespace

int default_threads() {
  int threads = platform_processor_count();
  uint64_t space = address_space_limit();
  if (space == 0) return threads;
  // Threads that start until their stacks fill the space leave none for
  // the buffers they write through: at most an eighth of it for them.
  uint64_t fit = space / 8 / kThreadSpace;
  if (fit < 1) fit = 1;
  return fit < static_cast<uint64_t>(threads) ? static_cast<int>(fit) : threads;
}

void prepare_cut_short_message(int fd, const char* path, const Reporter* r) {
  std::string message;
  Reporter capture = *r;
  capture.out = nullptr;
  capture.clear_line = nullptr;
  capture.err = string_sink(&message);
  report_input_cut_short(&capture, path);
  set_cut_short_message(fd, message);
}

uint64_t default_budget() {
  uint64_t memory = physical_memory_bytes();
  uint64_t budget = memory / 2;
  if (budget < (uint64_t{64} << 20)) budget = uint64_t{64} << 20;
  uint64_t limit = budget_under_limits();
  if (limit != 0 && budget > limit) budget = limit;
  // A 32-bit process cannot map or index more than a part of its space.
  if (sizeof(void*) < 8 && budget > (uint64_t{1} << 30)) {
    budget = uint64_t{1} << 30;
  }
  return budget;
}

int sort_file(const SortJob& job, Output* out, const Reporter* r) {
  try {
    return sort_all(job, out, r);
  } catch (const std::bad_alloc&) {
    // Most often the budget is more than this process may have (ulimit
    // -v, a container's limit): the user can give less.
    char words[256];
    report(r, MessageId::kSortNoMemory,
           system_error_text(r, ENOMEM, words, sizeof words),
           budget_text(job.budget).c_str());
    return kExitTrouble;
  } catch (const LongLine& longest) {
    char words[256];
    report(r, MessageId::kSortLineTooLong,
           system_error_text(r, ENOMEM, words, sizeof words),
           static_cast<unsigned long long>(longest.line),
           budget_text(longest.bytes).c_str());
    return kExitTrouble;
  }
}
