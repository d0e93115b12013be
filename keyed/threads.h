// The thread primitives of the parallel path, kept apart so that the pool
// reads as plain code: a lock with a condition to wait for, and a group of
// threads that are joined whatever happens.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

/// A lock and the condition its holders wait on for a change.
struct Guarded {
  std::mutex lock;
  std::condition_variable changed;
};

/// Threads joined when the group ends, so that no path, an exception's
/// included, leaves one running.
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
      threads_.emplace_back(std::move(body));
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Waits for every thread launched.
  void join() noexcept {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};
