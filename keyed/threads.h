// The thread primitives of the parallel path, kept apart so that the pool
// reads as plain code: a lock with a condition to wait for, and a group of
// threads that are joined whatever happens.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#endif

/// A lock and the condition its holders wait on for a change.
struct Guarded {
  std::mutex lock;
  std::condition_variable changed;
};

/// Threads joined when the group ends, so that no path, an exception's
/// included, leaves one running.
///
/// With glibc, whatever the threads took goes back to the system when they
/// are joined: the merge that goes on after them may need that room under a
/// memory limit (ulimit -v). glibc keeps the stacks of joined threads for
/// later threads, and gives each thread a heap of its own that outlives it
/// (64 MiB of address space); so each thread runs on a stack of the
/// group's, unmapped at the join, and all share the main heap.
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
#if defined(__GLIBC__)
      static const bool one_heap = mallopt(M_ARENA_MAX, 1) == 1;
      (void)one_heap;
      auto thread = std::make_unique<Thread>();
      thread->body = std::move(body);
      if (!thread->start()) return false;
      threads_.push_back(std::move(thread));
#else
      threads_.emplace_back(std::move(body));
#endif
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Waits for every thread launched.
  void join() noexcept {
#if defined(__GLIBC__)
    for (std::unique_ptr<Thread>& t : threads_) t->join();
#else
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
#endif
    threads_.clear();
  }

  size_t size() const { return threads_.size(); }

 private:
#if defined(__GLIBC__)
  struct Thread {
    std::function<void()> body;
    pthread_t id{};
    void* stack = MAP_FAILED;
    bool running = false;
    // Enough for the merges, several times over; sanitizers need more.
    static constexpr size_t kStackBytes = size_t{8} << 20;
    static constexpr size_t kGuardBytes = size_t{64} << 10;

    static void* run(void* self) {
      static_cast<Thread*>(self)->body();
      return nullptr;
    }
    bool start() {
      stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (stack == MAP_FAILED) return false;
      // A guard below the stack, as glibc's own threads have.
      mprotect(stack, kGuardBytes, PROT_NONE);
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) return false;
      bool ok = pthread_attr_setstack(&attr, stack, kStackBytes) == 0 &&
                pthread_create(&id, &attr, run, this) == 0;
      pthread_attr_destroy(&attr);
      running = ok;
      return ok;
    }
    void join() noexcept {
      if (running) pthread_join(id, nullptr);
      running = false;
    }
    ~Thread() {
      join();
      if (stack != MAP_FAILED) munmap(stack, kStackBytes);
    }
  };
  std::vector<std::unique_ptr<Thread>> threads_;
#else
  std::vector<std::thread> threads_;
#endif
};
