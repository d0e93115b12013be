// The sort writes its output through an Output as it writes standard
// output; the Output's sink hands each buffer to the reader, which copies
// it into its line source: the writer waits until it has. The sort's own
// threads fill the next buffer meanwhile, the merge merges the last.
//
// Shared state, under SortedStream::guard: pending and pending_size (the
// bytes handed out and not yet copied), begun, ended, status and stopped.
// The job, the reporter and the messages belong to the sort's thread until
// it ends, and to the caller after the join.
#include "sorted_stream.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "keyed/exit_status.h"
#include "keyed/messages.h"
#include "keyed/output.h"
#include "keyed/threads.h"

struct SortedStream {
  SortJob job;
  Reporter reporter;
  std::string messages;
  Guarded guard;
  const char* pending = nullptr;
  size_t pending_size = 0;
  /// The sort handed out bytes; it ended, with |status|; the reader left.
  bool begun = false;
  bool ended = false;
  int status = kExitOk;
  bool stopped = false;
  ThreadGroup thread;
};

namespace {

// The sink of the sort's output: hands |data| to the reader and waits
// until it has taken all of it. False, EPIPE, once the reader has left.
bool hand_over(void* context, const char* data, size_t size) {
  SortedStream* s = static_cast<SortedStream*>(context);
  std::unique_lock<std::mutex> hold(s->guard.lock);
  if (s->stopped) {
    errno = EPIPE;
    return false;
  }
  s->pending = data;
  s->pending_size = size;
  s->begun = true;
  s->guard.changed.notify_all();
  s->guard.changed.wait(hold,
                        [s] { return s->pending_size == 0 || s->stopped; });
  if (s->pending_size == 0) return true;
  s->pending_size = 0;
  errno = EPIPE;
  return false;
}

int64_t take(void* context, char* buf, size_t size) {
  SortedStream* s = static_cast<SortedStream*>(context);
  std::unique_lock<std::mutex> hold(s->guard.lock);
  s->guard.changed.wait(hold, [s] { return s->pending_size > 0 || s->ended; });
  if (s->pending_size == 0) {
    if (s->status == kExitOk) return 0;
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, s->pending_size);
  std::memcpy(buf, s->pending, n);
  s->pending += n;
  s->pending_size -= n;
  if (s->pending_size == 0) s->guard.changed.notify_all();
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
