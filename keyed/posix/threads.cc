// Threads and their stacks on POSIX systems (platform.h).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

int platform_processor_count() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
  }
#endif
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

// Whatever the threads took goes back to the system when they are joined:
// the merge that goes on after them may need that room under a memory
// limit (ulimit -v). glibc keeps the stacks of joined threads for later
// threads, and gives each thread a heap of its own that outlives it (64 MiB
// of address space); so each thread runs on a stack of its own, unmapped at
// the join, and all share the main heap.
struct PlatformThread {
  void (*body)(void*);
  void* arg;
  void* stack;
  pthread_t id;
};

namespace {

constexpr size_t kStackBytes = kThreadStackBytes;
// Below the stack, as the system's own threads have it.
constexpr size_t kGuardBytes = size_t{64} << 10;

void* run_thread(void* self) {
  PlatformThread* thread = static_cast<PlatformThread*>(self);
  thread->body(thread->arg);
  return nullptr;
}

// munmap fails only for what is not a mapping of ours; the stack would then
// stay, which costs address space and nothing else.
void unmap_stack(void* stack) { (void)munmap(stack, kStackBytes); }

bool start_on(PlatformThread* thread) {
  // A stack without its guard would let an overflow run into other memory.
  if (mprotect(thread->stack, kGuardBytes, PROT_NONE) != 0) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started =
      pthread_attr_setstack(&attr, thread->stack, kStackBytes) == 0 &&
      pthread_create(&thread->id, &attr, run_thread, thread) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

#if defined(__GLIBC__)
// Under a limit on address space, glibc's mmap threshold, which rises to
// the size of each large block freed, would leave the threads' large
// buffers in the heap, and when the heap cannot grow there glibc maps more
// of it, which it keeps when its blocks are freed: how much depends on the
// order the threads happened to run in, and the merge after them may find
// less room than the one-pass merge alone. A fixed threshold keeps every
// large buffer a mapping of its own, unmapped when freed.
bool share_one_heap() {
  if (address_space_limit() != 0) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return mallopt(M_ARENA_MAX, 1) == 1;
}
#endif

}  // namespace

PlatformThread* platform_thread_start(void (*body)(void*), void* arg) {
#if defined(__GLIBC__)
  static const bool one_heap = share_one_heap();
  (void)one_heap;
#endif
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_STACK
  flags |= MAP_STACK;
#endif
  void* stack =
      mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  PlatformThread* thread =
      new (std::nothrow) PlatformThread{body, arg, stack, {}};
  if (thread == nullptr || !start_on(thread)) {
    delete thread;
    unmap_stack(stack);
    return nullptr;
  }
  return thread;
}

void platform_thread_join(PlatformThread* thread) {
  // A thread that may still run keeps its stack.
  if (pthread_join(thread->id, nullptr) == 0) unmap_stack(thread->stack);
  delete thread;
}
