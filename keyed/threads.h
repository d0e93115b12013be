// The thread primitives, kept apart so that their users read as plain
// code: a lock with a condition to wait for, a group of threads that are
// joined whatever happens, and work fanned out over the processors in
// equal parts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform.h"

/// A lock and the condition its holders wait on for a change.
struct Guarded {
  std::mutex lock;
  std::condition_variable changed;
};

/// Threads joined when the group ends, so that no path, an exception's
/// included, leaves one running. Whatever the threads took goes back to the
/// system at the join (platform_thread_start).
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  /// Runs |body|, which must not throw, on a thread of its own. False when
  /// no thread can be had (no memory, too many threads): then nothing runs.
  template <typename Body>
  bool launch(Body body) noexcept {
    try {
      threads_.reserve(threads_.size() + 1);
      auto task = std::make_unique<std::function<void()>>(std::move(body));
      PlatformThread* thread = platform_thread_start(run, task.get());
      if (thread == nullptr) return false;
      threads_.push_back(Running{thread, std::move(task)});
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Waits for every thread launched.
  void join() noexcept {
    for (Running& t : threads_) platform_thread_join(t.thread);
    threads_.clear();
  }

  size_t size() const { return threads_.size(); }

 private:
  struct Running {
    PlatformThread* thread;
    // Kept until the join: the thread runs it.
    std::unique_ptr<std::function<void()>> body;
  };

  static void run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
  }

  std::vector<Running> threads_;
};

/// Threads kept for one job's side-by-side steps, started as a step first
/// needs them and joined when the pool ends: a sort takes dozens of steps,
/// and starting 14 threads for each cost more than some steps.
// Shared under guard: step, parts, next, busy, stop. Only the thread that
// made the pool hands it steps (ThreadPoolUse).
class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  /// Runs |step|(0) to |step|(parts - 1) on the pool's threads, |step|(0)
  /// on the caller's; parts no thread can be had for run on the caller's
  /// too. False, with nothing run, where the pool is busy (a step that
  /// runs a step of its own).
  bool run(size_t parts, const std::function<void(size_t)>& step);

 private:
  void work();
  /// Runs the parts not yet taken; called and left with |hold| locked.
  void take_parts(std::unique_lock<std::mutex>* hold);

  Guarded guard;
  std::condition_variable done;
  const std::function<void(size_t)>* step_ = nullptr;
  size_t parts_ = 0, next_ = 0, busy_ = 0;
  bool stop_ = false;
  bool running_ = false;
  ThreadGroup threads_;
};

/// The pool the calling thread's side-by-side steps use, while this lives.
class ThreadPoolUse {
 public:
  explicit ThreadPoolUse(ThreadPool* pool);
  ~ThreadPoolUse();
  ThreadPoolUse(const ThreadPoolUse&) = delete;
  ThreadPoolUse& operator=(const ThreadPoolUse&) = delete;

 private:
  ThreadPool* before_;
};

/// The calling thread's pool; null where it has none.
ThreadPool* current_thread_pool();

/// Runs |step|(0) to |step|(parts - 1) side by side, |step|(0) on the
/// calling thread; a part no thread can be had for runs there too.
/// |step| must not throw.
template <typename Step>
void side_by_side(size_t parts, const Step& step) {
  if (parts < 2) {
    if (parts == 1) step(0);
    return;
  }
  ThreadPool* pool = current_thread_pool();
  if (pool != nullptr) {
    try {
      std::function<void(size_t)> body = [&step](size_t t) { step(t); };
      if (pool->run(parts, body)) return;
    } catch (const std::bad_alloc&) {
      // No room for the step's wrapper: threads of its own, as below.
    }
  }
  ThreadGroup group;
  for (size_t t = 1; t < parts; ++t) {
    if (!group.launch([t, &step] { step(t); })) step(t);
  }
  step(0);
}

/// The first of |n| items that part |t| of |parts| takes.
inline size_t part_begin(size_t n, size_t t, size_t parts) {
  return static_cast<size_t>(static_cast<uint64_t>(n) * t / parts);
}
