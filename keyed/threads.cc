/*
 * Hands out the parts of one step at a time to threads that sleep between steps. The caller
 * publishes the step under the lock, wakes the workers, takes parts beside them, then waits for
 * those still busy.
 */
#include "threads.h"

namespace {

thread_local ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> hold(guard.lock);
    // Set under the lock: a worker between its test and its sleep would otherwise miss the
    // wake-up, and the join would hang.
    stop_ = true;
  }
  guard.changed.notify_all();
  threads_.join();
}

void ThreadPool::take_parts(std::unique_lock<std::mutex>* hold) {
  while (next_ < parts_) {
    size_t t = next_++;
    ++busy_;
    const std::function<void(size_t)>* step = step_;
    hold->unlock();
    (*step)(t);
    hold->lock();
    if (--busy_ == 0 && next_ >= parts_) done.notify_all();
  }
}

void ThreadPool::work() {
  std::unique_lock<std::mutex> hold(guard.lock);
  for (;;) {
    guard.changed.wait(hold, [this] { return stop_ || next_ < parts_; });
    if (stop_) return;
    take_parts(&hold);
  }
}

bool ThreadPool::run(size_t parts, const std::function<void(size_t)>& step) {
  std::unique_lock<std::mutex> hold(guard.lock);
  if (running_) return false;
  running_ = true;
  // A thread that cannot be had leaves its parts to the others.
  while (threads_.size() + 1 < parts && threads_.launch([this] { work(); })) {
  }
  step_ = &step;
  parts_ = parts;
  // The caller keeps part 0; of 4 parts, 1 to 3 are shared out.
  next_ = 1;
  hold.unlock();
  guard.changed.notify_all();
  step(0);
  hold.lock();
  take_parts(&hold);
  // Workers use the caller's step by pointer, so it must outlive them.
  done.wait(hold, [this] { return busy_ == 0; });
  step_ = nullptr;
  parts_ = next_ = 0;
  running_ = false;
  return true;
}

// Remembers the outer pool, so uses can nest.
ThreadPoolUse::ThreadPoolUse(ThreadPool* pool) : before_(current_pool) {
  current_pool = pool;
}

ThreadPoolUse::~ThreadPoolUse() { current_pool = before_; }

ThreadPool* current_thread_pool() { return current_pool; }
