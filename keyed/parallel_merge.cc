// The ordered pool of the parallel path: workers merge key ranges into
// buffers of their own, and the calling thread writes them in order.
//
// What the path assumes of its inputs, and how it checks each assumption
// (the plan's own in range_plan.cc):
//
// - Regular files whose size is known: parallel_threads takes the path only
//   for regular files that report a size above 0 (procfs files report 0,
//   and an empty file makes the merge a drain).
// - The files hold the planned bytes while they are merged: a range reads
//   its part with positioned reads and vouches only if it read exactly the
//   bytes the plan gave it, so a file shortened during the run gives a
//   short read and no vouching. Before a range that reaches a file's
//   planned end is written, a read there must find the file's end; where
//   the file grew, the one-pass merge goes on from that range's start and
//   reads to the real end.
// - Sorted keys, keys that can be cut, no 0x1A: a range vouches only when
//   its merge said nothing (no order fault, no short line, no read error),
//   passed over no line without a key and met no 0x1A. Its keys then
//   ascend from one split key to the next, so no pairing crosses a cut, and
//   what the one-pass merge carries over a cut changes nothing in the
//   range: the merge of the files is the ranges' merges one after another.
//   Behind each side of a range stands that side's next line, whose key is
//   not less than the next split key: a side that runs out while its file
//   goes on orders after every line left on the other side (RangeMerge).
// - Memory and threads: none is taken for granted. Where a range cannot
//   vouch, memory runs short in a worker, or no thread starts, the output
//   up to that range stands and the program's merge goes on from its
//   start, on fresh line sources (merge_from), as the one-pass merge would
//   stand there: with the line numbers and the previous lines' keys of the
//   ranges before, and the program's carry (RangeCarry) folded from their ends.
//   Before anything is printed that is the one-pass merge itself.
//
// Memory: a window of ranges one more than the workers is planned ahead of
// the one being written, each in a slot that keeps its buffers for the
// range after the window; the writer keeps one previous line per file and
// the program's carry. Nothing grows with the files.
//
// Threads: a worker never formats a message (its reporter only notes that
// one was due, and the range then cannot vouch); only the calling thread
// reports. Shared state, all under Pool::guard: planned (ranges planned
// and handed out), taken (ranges a worker took), written (ranges written),
// planning, plan_over, stop, ranges, failed_l and failed_r, and each
// slot's done flag. The plan itself belongs to the one thread that set
// planning, which plans outside the lock (planning reads the files), into
// the slot at |planned|, free since its range before was written. A slot's
// other fields are written by that planner before it publishes the range
// and by its worker before it sets done, and read by the writer after it
// sees done. Threads are joined by the pool's destructor, on every path
// out.
#include "parallel_merge.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "exit_status.h"
#include "messages.h"
#include "one_pass_merge.h"
#include "output.h"
#include "platform.h"
#include "range_plan.h"
#include "threads.h"

namespace {

// One range in flight.
struct Slot {
  bool done = false;
  Cut cut = Cut::kRest;
  int64_t start_l = 0, start_r = 0, end_l = 0, end_r = 0;
  bool vouched = false;
  /// The range's output, all of it, and its classes' where they have files
  /// of their own, with its counts.
  Output out;
  Output classes[kClassCount];
  uint64_t counts[kClassCount] = {};
  uint64_t lines_l = 0, lines_r = 0;
  /// The key bytes of each part's last line, when it has one.
  std::string last_l, last_r;
  std::unique_ptr<RangeCarry> carry;
  /// Where a read of the range failed (FileRange::failed_at), per side.
  int64_t failed_at_l = -1, failed_at_r = -1;
  int error_l = 0, error_r = 0;
};

// The first place a read of one file failed, anywhere in the path (the
// plan, a worker, the check of the file's end), and its errno: the merge
// that goes on meets the error there too, as the one-pass merge would,
// even where a second read would succeed.
struct FirstFailure {
  int64_t at = -1;
  int error = 0;
  void note(int64_t where, int what) {
    if (where >= 0 && (at < 0 || where < at)) {
      at = where;
      error = what;
    }
  }
};

// Where the merge stands after the ranges written: what a merge from the
// next range needs to stand where the one-pass merge stands there.
struct Written {
  size_t ranges = 0;
  MergeStart next;
};

// A worker's line buffers, kept from one range to the next: on some
// machines touching a fresh page costs more than reading it from the page
// cache many times over.
struct Buffers {
  char* left = nullptr;
  char* right = nullptr;
  size_t size_l = 0, size_r = 0;
  ~Buffers() {
    std::free(left);
    std::free(right);
  }
};

struct Pool {
  const MergeJob& job;
  const InputFile& left;
  const InputFile& right;
  const char* program;
  size_t window = 0;
  std::vector<Slot> slots;
  Guarded guard;
  RangePlan plan;
  size_t planned = 0;
  size_t taken = 0;
  size_t written = 0;
  /// A thread is planning the range at |planned|.
  bool planning = false;
  bool plan_over = false;
  bool stop = false;
  /// Ranges planned to be merged here.
  size_t ranges = 0;
  FirstFailure failed_l, failed_r;
  ThreadGroup threads;

  Pool(const MergeJob& j, const InputFile& l, const InputFile& r,
       const char* name)
      : job(j), left(l), right(r), program(name) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    halt();
    for (Slot& slot : slots) {
      output_close(&slot.out);
      for (Output& out : slot.classes) output_close(&out);
    }
  }

  Slot& slot(size_t i) { return slots[i % window]; }

  // Stops the workers after the ranges they merge and joins them.
  void halt() noexcept {
    {
      std::lock_guard<std::mutex> hold(guard.lock);
      stop = true;
    }
    guard.changed.notify_all();
    threads.join();
  }
};

// Plans the next range into |slot|: by the one thread that plans, outside
// the lock, since planning reads the files; or before any worker.
void plan_range(Pool* pool, Slot* slot) noexcept {
  slot->done = false;
  slot->vouched = false;
  slot->failed_at_l = slot->failed_at_r = -1;
  slot->start_l = pool->plan.at_l;
  slot->start_r = pool->plan.at_r;
  try {
    slot->cut = range_plan_next(&pool->plan, &slot->end_l, &slot->end_r);
  } catch (...) {
    // Memory ran short: the rest is the one-pass merge's.
    slot->cut = Cut::kRest;
  }
}

// Hands out the range just planned into |slot|. Under the lock, or before
// any worker.
void publish_range(Pool* pool, const Slot& slot) {
  pool->failed_l.note(pool->plan.left.failed_at, pool->plan.left.failed_error);
  pool->failed_r.note(pool->plan.right.failed_at,
                      pool->plan.right.failed_error);
  if (slot.cut != Cut::kRange) pool->plan_over = true;
  ++pool->planned;
  if (slot.cut != Cut::kRest) ++pool->ranges;
}

// Whether |s| read its part to the end and no further.
bool read_whole_part(const LineSource* s, const FileRange& part) {
  return s->eof && !s->bad && !s->stopped_at_end_byte &&
         part.offset == part.end;
}

// The key bytes of the last line |s| handed out, which it still holds.
std::string_view last_line(const LineSource* s) {
  size_t size = std::min(s->line_length, s->keep_previous);
  return s->line_number > 0 ? std::string_view(s->buf + s->line_start, size)
                            : std::string_view();
}

// Starts |s| on |part| of |file|, on |*buf| if there is one, or on a new
// buffer.
bool start_part(LineSource* s, const InputFile& file, FileRange* part,
                char** buf, size_t size) {
  char* own = *buf;
  *buf = nullptr;
  if (own == nullptr) {
    return line_source_start(s, file.path, range_reader(part),
                             kLineSourceCapacity, file.keep_previous, nullptr);
  }
  line_source_start_on(s, file.path, range_reader(part), own, size,
                       file.keep_previous, nullptr);
  return true;
}

// Points |range| at the slot's buffers for the classes that have files,
// emptied; false when memory runs short.
bool start_classes(const Pool& pool, Slot* slot, RangeMerge* range) {
  const ClassOutputs* files = pool.job.classes;
  for (int i = 0; i < kClassCount; ++i) {
    if (files == nullptr || files->paths[i] == nullptr) continue;
    Output& out = slot->classes[i];
    // Grown as the class needs: most ranges hold few lines of most classes.
    if (out.buf == nullptr && !output_open_keeping(&out, 64 << 10)) {
      return false;
    }
    out.size = 0;
    out.failed = false;
    range->classes[i] = &out;
  }
  return true;
}

// Whether every class buffer of |range| holds all it was given.
bool classes_kept(const RangeMerge& range) {
  for (const Output* out : range.classes) {
    if (out != nullptr && out->failed) return false;
  }
  return true;
}

void merge_range(const Pool& pool, Slot* slot, Buffers* b) noexcept {
  try {
    FileRange part_l{pool.left.fd, slot->start_l, slot->end_l};
    FileRange part_r{pool.right.fd, slot->start_r, slot->end_r};
    Output& out = slot->out;
    if (out.buf == nullptr) {
      // Room for every line of both parts with a marker; pages never
      // written take no memory.
      int64_t bytes = part_l.end - part_l.offset + part_r.end - part_r.offset;
      if (!output_open_keeping(&out,
                               static_cast<size_t>(bytes) * 5 / 4 + 4096)) {
        return;
      }
    }
    out.size = 0;
    out.failed = false;
    bool said = false;
    Reporter r;
    r.program = pool.program;
    r.out = &out;
    r.noted = &said;
    ScopedLineSource l, rs;
    if (!start_part(&l.s, pool.left, &part_l, &b->left, b->size_l) ||
        !start_part(&rs.s, pool.right, &part_r, &b->right, b->size_r)) {
      return;
    }
    RangeMerge range;
    range.left_more = part_l.end < pool.plan.left.size;
    range.right_more = part_r.end < pool.plan.right.size;
    range.to = slot->carry.get();
    if (!start_classes(pool, slot, &range)) return;
    int status = pool.job.merge(&l.s, &rs.s, &out, &r, &range);
    std::copy(range.counts, range.counts + kClassCount, slot->counts);
    bool vouched = status == kExitOk && !out.failed && classes_kept(range) &&
                   !said && !range.passed_over &&
                   read_whole_part(&l.s, part_l) &&
                   read_whole_part(&rs.s, part_r);
    // A read error is the file's, not the range's: the merge from the
    // range's start must meet it too, even where a second read succeeds.
    slot->failed_at_l = part_l.failed_at;
    slot->error_l = part_l.failed_error;
    slot->failed_at_r = part_r.failed_at;
    slot->error_r = part_r.failed_error;
    slot->lines_l = l.s.line_number;
    slot->lines_r = rs.s.line_number;
    if (vouched) {
      slot->last_l.assign(last_line(&l.s));
      slot->last_r.assign(last_line(&rs.s));
    }
    b->left = line_source_take_buffer(&l.s, &b->size_l);
    b->right = line_source_take_buffer(&rs.s, &b->size_r);
    slot->vouched = vouched;
  } catch (...) {
    // Memory ran short: the range cannot vouch, and the merge from its
    // start will say so if the one-pass merge would.
    slot->vouched = false;
  }
}

void work(Pool* pool) noexcept {
  Buffers buffers;
  for (;;) {
    Slot* slot;
    {
      std::unique_lock<std::mutex> hold(pool->guard.lock);
      pool->guard.changed.wait(hold, [&] {
        return pool->stop || pool->taken < pool->planned || pool->plan_over ||
               (!pool->planning &&
                pool->planned < pool->written + pool->window);
      });
      if (pool->stop) return;
      if (pool->taken == pool->planned) {
        if (pool->plan_over) return;
        // The slot is free: its range before was written. The others merge
        // while this thread reads the files for the plan.
        Slot* next = &pool->slot(pool->planned);
        pool->planning = true;
        hold.unlock();
        plan_range(pool, next);
        hold.lock();
        pool->planning = false;
        publish_range(pool, *next);
      }
      slot = &pool->slot(pool->taken++);
    }
    // Another thread may plan now.
    pool->guard.changed.notify_all();
    if (slot->cut != Cut::kRest) merge_range(*pool, slot, &buffers);
    {
      std::lock_guard<std::mutex> hold(pool->guard.lock);
      pool->failed_l.note(slot->failed_at_l, slot->error_l);
      pool->failed_r.note(slot->failed_at_r, slot->error_r);
      slot->done = true;
    }
    pool->guard.changed.notify_all();
  }
}

// Whether a file ends at |size|, where the plan said it would. A read
// error there is noted, and the file does not count as ending.
bool ends_at(const InputFile& in, int64_t size, FirstFailure* failed) {
  char byte;
  int64_t n = platform_pread(in.fd, &byte, 1, size);
  if (n < 0) failed->note(size, errno);
  return n == 0;
}

// Whether the files end where they did when the plan began, if |slot|'s
// range took them to the end of their data (before a trailer, if any).
// Only the writer calls it, under the lock.
bool ends_where_planned(Pool* pool, const Slot& slot) {
  return (slot.end_l < pool->plan.left.size ||
          ends_at(pool->left, pool->left.size, &pool->failed_l)) &&
         (slot.end_r < pool->plan.right.size ||
          ends_at(pool->right, pool->right.size, &pool->failed_r));
}

// Plans |file| within its data, where a header and a trailer can be told
// apart from it cheaply; |next| then starts after the header. False
// otherwise: the one-pass merge reads the file through.
bool frame_plan(PlanFile* file, const Framing& frame, int64_t* offset,
                uint64_t* lines) {
  int64_t begin = 0, end = 0;
  if (!plan_data_bounds(*file, frame, &begin, &end) || end < begin) {
    return false;
  }
  file->begin = *offset = begin;
  file->size = end;
  *lines = frame.header;
  return true;
}

// Writes a range's classes to their files and adds its counts. True when
// a write failed.
bool write_classes(ClassOutputs* files, Slot* slot) {
  if (files == nullptr) return false;
  bool failed = false;
  for (int i = 0; i < kClassCount; ++i) {
    files->counts[i] += slot->counts[i];
    if (files->paths[i] == nullptr) continue;
    const Output& part = slot->classes[i];
    output_append(&files->outs[i], std::string_view(part.buf, part.size));
    if (files->outs[i].failed) failed = true;
  }
  return failed;
}

// Writes the ranges in order as they vouch. Returns the first range not
// written, or SIZE_MAX when all were; sets |failed_write| when the output
// failed.
size_t write_ranges(Pool* pool, Written* w, Output* out, bool* failed_write) {
  for (size_t i = 0;; ++i) {
    Slot& slot = pool->slot(i);
    {
      std::unique_lock<std::mutex> hold(pool->guard.lock);
      pool->guard.changed.wait(hold,
                               [&] { return pool->planned > i && slot.done; });
    }
    bool ends = true;
    if (slot.cut != Cut::kRest && slot.vouched) {
      std::lock_guard<std::mutex> hold(pool->guard.lock);
      ends = ends_where_planned(pool, slot);
    }
    if (slot.cut == Cut::kRest || !slot.vouched || !ends) return i;
    output_append(out, std::string_view(slot.out.buf, slot.out.size));
    bool class_failed = write_classes(pool->job.classes, &slot);
    ++w->ranges;
    MergeStart& next = w->next;
    next.offset_l = slot.end_l;
    next.offset_r = slot.end_r;
    next.lines_l += slot.lines_l;
    next.lines_r += slot.lines_r;
    if (slot.lines_l > 0) std::swap(next.last_l, slot.last_l);
    if (slot.lines_r > 0) std::swap(next.last_r, slot.last_r);
    if (next.carry != nullptr) next.carry->follow(slot.carry.get());
    // Once written, the slot is planned anew.
    bool last = slot.cut == Cut::kLast;
    {
      std::lock_guard<std::mutex> hold(pool->guard.lock);
      pool->written = i + 1;
    }
    pool->guard.changed.notify_all();
    if (output_stops(out) || class_failed) {
      *failed_write = true;
      return SIZE_MAX;
    }
    if (last) return SIZE_MAX;
  }
}

}  // namespace

int parallel_threads(const InputFile& left, const InputFile& right,
                     const Output* out, const ParallelSettings& settings) {
  if (out->flush_each_line) return 0;
  if (left.size <= 0 || right.size <= 0 ||
      left.size + right.size < settings.min_bytes) {
    return 0;
  }
  int threads =
      settings.threads > 0 ? settings.threads : platform_processor_count();
  return threads > 1 ? threads : 0;
}

int merge_in_parallel(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      int threads, ParallelStats* stats) {
  Written w;
  FirstFailure failed_l, failed_r;
  bool all_written = false;
  bool failed_write = false;
  PlanFile file_l{left.fd, left.size, &job.fields_l};
  PlanFile file_r{right.fd, right.size, &job.fields_r};
  if (!frame_plan(&file_l, job.frame_l, &w.next.offset_l, &w.next.lines_l) ||
      !frame_plan(&file_r, job.frame_r, &w.next.offset_r, &w.next.lines_r)) {
    // A read that failed here fails for the one-pass merge too.
    MergeStart start;
    start.failed_at_l = file_l.failed_at;
    start.error_l = file_l.failed_error;
    start.failed_at_r = file_r.failed_at;
    start.error_r = file_r.failed_error;
    return merge_from(job, left, right, &start, out, r);
  }
  try {
    Pool pool(job, left, right, r->program);
    range_plan_start(&pool.plan, file_l, file_r, job.settings.range_bytes);
    size_t workers = static_cast<size_t>(std::max(threads, 1));
    // One range more than workers keeps every thread busy while the oldest
    // is written, and bounds what waits in memory.
    pool.window = workers + 1;
    pool.slots.resize(pool.window);
    if (job.make_carry) {
      w.next.carry = job.make_carry();
      for (Slot& slot : pool.slots) slot.carry = job.make_carry();
    }
    // The first range is planned here: where the plan stops at once, there
    // is nothing to share out.
    plan_range(&pool, &pool.slots[0]);
    publish_range(&pool, pool.slots[0]);
    if (pool.slots[0].cut == Cut::kRange) {
      for (size_t t = 0; t < workers; ++t) {
        if (!pool.threads.launch([&pool] { work(&pool); })) break;
      }
    }
    size_t launched = pool.threads.size();
    if (launched > 0) {
      all_written = write_ranges(&pool, &w, out, &failed_write) == SIZE_MAX;
    }
    pool.halt();
    failed_l = pool.failed_l;
    failed_r = pool.failed_r;
    if (stats != nullptr) {
      stats->ranges = launched > 0 ? pool.ranges : 0;
      stats->vouched = w.ranges;
    }
  } catch (...) {
    // Setting up ran short of memory, before anything was written; the
    // pool is gone, and with it what it took.
  }
  if (failed_write) return kExitTrouble;
  if (all_written) return kExitOk;
  // The threads are joined: what they noted is settled. A failure before
  // the merge's start lay in a read that began a byte before it (a probe
  // looks at the byte before a line): the merge's first read meets it.
  if (failed_l.at >= 0) {
    w.next.failed_at_l = std::max(failed_l.at, w.next.offset_l);
    w.next.error_l = failed_l.error;
  }
  if (failed_r.at >= 0) {
    w.next.failed_at_r = std::max(failed_r.at, w.next.offset_r);
    w.next.error_r = failed_r.error;
  }
  // The pool is gone: the rest may need all it took, under a memory limit.
  platform_release_free_memory();
  return merge_from(job, left, right, &w.next, out, r);
}
