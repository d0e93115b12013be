// Threads on Windows (platform.h): kept parked between their runs.
#include <new>

#include "keyed/platform.h"
#include "windows_api.h"

int platform_processor_count() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

// A joined thread is kept, parked, for the next start: a new thread costs
// far more than a wake-up there (Wine clears a MiB of its stack and asks its
// server several times), and the merges start threads for every fan-out.
// At most as many are kept as ever ran at once.
struct PlatformThread {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  bool running = false;
  PlatformThread* next_idle = nullptr;
};

namespace {

SRWLOCK g_idle_lock = SRWLOCK_INIT;
PlatformThread* g_idle = nullptr;

DWORD WINAPI run_parked(void* self) {
  PlatformThread* t = static_cast<PlatformThread*>(self);
  AcquireSRWLockExclusive(&t->lock);
  for (;;) {
    while (!t->running) {
      SleepConditionVariableSRW(&t->changed, &t->lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&t->lock);
    t->body(t->arg);
    AcquireSRWLockExclusive(&t->lock);
    t->running = false;
    WakeAllConditionVariable(&t->changed);
  }
}

}  // namespace

PlatformThread* platform_thread_start(void (*body)(void*), void* arg) {
  AcquireSRWLockExclusive(&g_idle_lock);
  PlatformThread* t = g_idle;
  if (t != nullptr) g_idle = t->next_idle;
  ReleaseSRWLockExclusive(&g_idle_lock);
  if (t == nullptr) {
    t = new (std::nothrow) PlatformThread;
    if (t == nullptr) return nullptr;
    HANDLE handle = CreateThread(nullptr, 0, run_parked, t, 0, nullptr);
    if (handle == nullptr) {
      delete t;
      return nullptr;
    }
    CloseHandle(handle);
  }
  AcquireSRWLockExclusive(&t->lock);
  t->body = body;
  t->arg = arg;
  t->running = true;
  WakeAllConditionVariable(&t->changed);
  ReleaseSRWLockExclusive(&t->lock);
  return t;
}

void platform_thread_join(PlatformThread* t) {
  AcquireSRWLockExclusive(&t->lock);
  while (t->running) {
    SleepConditionVariableSRW(&t->changed, &t->lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&t->lock);
  AcquireSRWLockExclusive(&g_idle_lock);
  t->next_idle = g_idle;
  g_idle = t;
  ReleaseSRWLockExclusive(&g_idle_lock);
}
