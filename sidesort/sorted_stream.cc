// The sort writes its output through an Output as it writes standard
// output; the Output's sink copies each buffer into a ring of a few blocks,
// and the reader copies them out into its line source. The sort writes on
// while the merge takes the lines of the other input: handing each buffer
// over in person made the two sorts and the merge wait on each other.
//
// Shared state, under SortedStream::guard: head, filled, taken and the
// sizes of the blocks filled (the reader's, from head on), begun, ended,
// status and stopped. The block the sort fills is its own until it is
// filled (fill_at, fill_size, have_block); the job, the reporter and the
// messages belong to the sort's thread until it ends, and to the caller
// after the join.
#include "sorted_stream.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "keyed/exit_status.h"
#include "keyed/messages.h"
#include "keyed/output.h"
#include "keyed/threads.h"

namespace {

// A few hundred KiB ahead of the merge: enough that neither waits on the
// other for long, little beside the sort's budget.
constexpr size_t kBlocks = 4;
constexpr size_t kBlockSize = size_t{256} << 10;

}  // namespace

struct SortedStream {
  SortJob job;
  Reporter reporter;
  std::string messages;
  Guarded guard;
  std::vector<char> blocks[kBlocks];
  size_t sizes[kBlocks] = {};
  /// The ring: |filled| blocks from |head| wait for the reader, which has
  /// taken |taken| bytes of the one at |head|.
  size_t head = 0, filled = 0, taken = 0;
  /// The sort's: the block it fills, and how much it holds.
  bool have_block = false;
  size_t fill_at = 0, fill_size = 0;
  /// The sort handed out bytes; it ended, with |status|; the reader left.
  bool begun = false;
  bool ended = false;
  int status = kExitOk;
  bool stopped = false;
  ThreadGroup thread;
};

namespace {

// Hands the block the sort filled to the reader.
void publish(SortedStream* s) {
  std::lock_guard<std::mutex> hold(s->guard.lock);
  s->sizes[s->fill_at] = s->fill_size;
  ++s->filled;
  s->begun = true;
  s->have_block = false;
  s->guard.changed.notify_all();
}

// The sink of the sort's output: copies |data| into the blocks, waiting
// for one to come free where all are full. False, EPIPE, once the reader
// has left.
bool hand_over(void* context, const char* data, size_t size) {
  SortedStream* s = static_cast<SortedStream*>(context);
  while (size > 0) {
    if (!s->have_block) {
      std::unique_lock<std::mutex> hold(s->guard.lock);
      s->guard.changed.wait(hold,
                            [s] { return s->filled < kBlocks || s->stopped; });
      if (s->stopped) {
        errno = EPIPE;
        return false;
      }
      s->fill_at = (s->head + s->filled) % kBlocks;
      s->fill_size = 0;
      s->have_block = true;
    }
    size_t n = std::min(size, kBlockSize - s->fill_size);
    std::memcpy(s->blocks[s->fill_at].data() + s->fill_size, data, n);
    s->fill_size += n;
    data += n;
    size -= n;
    if (s->fill_size == kBlockSize) publish(s);
  }
  return true;
}

int64_t take(void* context, char* buf, size_t size) {
  SortedStream* s = static_cast<SortedStream*>(context);
  const char* from;
  size_t n;
  {
    std::unique_lock<std::mutex> hold(s->guard.lock);
    s->guard.changed.wait(hold, [s] { return s->filled > 0 || s->ended; });
    if (s->filled == 0) {
      if (s->status == kExitOk) return 0;
      errno = EIO;
      return -1;
    }
    from = s->blocks[s->head].data() + s->taken;
    n = std::min(size, s->sizes[s->head] - s->taken);
  }
  // The block at head is the reader's until it is given back.
  std::memcpy(buf, from, n);
  std::lock_guard<std::mutex> hold(s->guard.lock);
  s->taken += n;
  if (s->taken == s->sizes[s->head]) {
    s->head = (s->head + 1) % kBlocks;
    --s->filled;
    s->taken = 0;
    s->guard.changed.notify_all();
  }
  return static_cast<int64_t>(n);
}

void sort_body(SortedStream* s) noexcept {
  int status = kExitTrouble;
  try {
    Output out;
    Sink sink{hand_over, s};
    if (output_open(&out, sink, false)) {
      status = sort_file(s->job, &out, &s->reporter);
      // A write fails only once the reader has left, which then needs
      // nothing more.
      output_close(&out);
      if (s->have_block && s->fill_size > 0) publish(s);
    }
  } catch (...) {
    status = kExitTrouble;
  }
  std::lock_guard<std::mutex> hold(s->guard.lock);
  s->ended = true;
  s->status = status;
  s->guard.changed.notify_all();
}

void free_stream(SortedStream* s) {
  if (s == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(s->guard.lock);
    s->stopped = true;
  }
  s->guard.changed.notify_all();
  s->thread.join();
  delete s;
}

}  // namespace

std::unique_ptr<SortedStream, void (*)(SortedStream*)> sorted_stream_start(
    const SortJob& job, const Reporter& r) {
  std::unique_ptr<SortedStream, void (*)(SortedStream*)> s(new SortedStream,
                                                           free_stream);
  for (std::vector<char>& block : s->blocks) block.resize(kBlockSize);
  s->job = job;
  s->job.output = nullptr;
  s->job.out_fd = -1;
  s->job.progress = false;
  s->reporter = r;
  // Its messages wait for the merge: they would not know where the
  // merge's output stands.
  s->reporter.out = nullptr;
  s->reporter.err = string_sink(&s->messages);
  SortedStream* raw = s.get();
  if (!s->thread.launch([raw] { sort_body(raw); })) s.reset();
  return s;
}

bool sorted_stream_begun(SortedStream* s) {
  std::unique_lock<std::mutex> hold(s->guard.lock);
  s->guard.changed.wait(hold, [s] { return s->begun || s->ended; });
  return s->begun || s->status == kExitOk;
}

Reader sorted_stream_reader(SortedStream* s) {
  Reader reader;
  reader.read = take;
  reader.context = s;
  return reader;
}

int sorted_stream_finish(SortedStream* s, std::string* messages) {
  bool cut_off;
  {
    std::lock_guard<std::mutex> hold(s->guard.lock);
    cut_off = !s->ended;
    s->stopped = true;
  }
  s->guard.changed.notify_all();
  s->thread.join();
  // A reader that left early has said why; the sort's write that failed
  // then is no fault of its own.
  if (cut_off) return kExitOk;
  messages->append(s->messages);
  return s->status;
}

size_t sorted_stream_ring_bytes() { return kBlocks * kBlockSize; }

bool input_in_order(const SortJob& job, const Reporter& r) {
  SortJob check = job;
  check.check = true;
  // Windows of a few MiB: a file out of order is most often found so in
  // the first, and one in order is read once, a window at a time, either
  // way; a window the size of the file would be read whole, and its pages
  // made, before the sort reads it again.
  check.budget = std::min<uint64_t>(job.budget, uint64_t{16} << 20);
  check.output = nullptr;
  check.progress = false;
  std::string quiet;
  Reporter q = r;
  q.out = nullptr;
  q.err = string_sink(&quiet);
  return sort_file(check, nullptr, &q) == kExitOk;
}
