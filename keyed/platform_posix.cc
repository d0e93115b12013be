// The platform layer on Linux and other POSIX systems (platform.h).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "platform.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Offsets and sizes of files over 2 GiB: CMake asks for them on 32-bit
// systems with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets are needed");

namespace {

// Some systems refuse single reads of 2 GiB and more.
constexpr size_t kMaxChunk = size_t{1} << 30;

size_t clamp_chunk(size_t size) { return size > kMaxChunk ? kMaxChunk : size; }

}  // namespace

int platform_open_read(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int64_t platform_read(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buf, clamp_chunk(size));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t platform_pread(int fd, char* buf, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buf, clamp_chunk(size), static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool platform_write_all(int fd, const char* buf, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, buf, clamp_chunk(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void platform_init_args(int*, char***) {}

bool platform_write_text(int fd, const char* utf8, size_t size) {
  return platform_write_all(fd, utf8, size);
}

void platform_close(int fd) { close(fd); }

int64_t platform_regular_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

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

void platform_release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
  // The buffers the workers freed raised glibc's mmap threshold, so a line
  // buffer allocated now would grow on the heap, where realloc copies: back
  // to the default, as in a run that never had workers.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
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

// Enough for the merges, several times over; sanitizers need more.
constexpr size_t kStackBytes = size_t{8} << 20;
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

}  // namespace

PlatformThread* platform_thread_start(void (*body)(void*), void* arg) {
#if defined(__GLIBC__)
  static const bool one_heap = mallopt(M_ARENA_MAX, 1) == 1;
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

bool platform_same_file(int input_fd, int output_fd) {
  // One descriptor for both: the output was closed and the input took its
  // number.
  if (input_fd == output_fd) return false;
  struct stat in, out;
  if (fstat(input_fd, &in) != 0 || fstat(output_fd, &out) != 0) return false;
  return S_ISREG(out.st_mode) && in.st_dev == out.st_dev &&
         in.st_ino == out.st_ino;
}

bool platform_is_terminal(int fd) { return isatty(fd) != 0; }

namespace {

// The locale a category takes, as setlocale would pick it, by name alone.
const char* locale_name(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

}  // namespace

// Judged by the names, not by the locale itself, so that it holds where the
// locale is not installed.
UserLocale locale_from_names(const char* messages, const char* ctype) {
  // "ja_JP.UTF-8", "ja_JP.utf8", "ja_JP.Shift_JIS@x": case, '-' and '_'
  // aside.
  std::string codeset;
  const char* dot = ctype != nullptr ? std::strchr(ctype, '.') : nullptr;
  for (const char* c = dot != nullptr ? dot + 1 : ""; *c != '\0' && *c != '@';
       ++c) {
    if (*c == '-' || *c == '_') continue;
    codeset += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  }
  UserLocale locale;
  locale.shift_jis = codeset == "sjis" || codeset == "shiftjis" ||
                     codeset == "cp932" || codeset == "windows31j" ||
                     codeset == "mskanji";
  // A name without a codeset ("ja_JP", "C") is taken for UTF-8, which
  // nearly every system uses now. On any other codeset (EUC-JP) Japanese
  // in UTF-8 or Shift_JIS would show garbled, English would not.
  bool shown = locale.shift_jis || codeset.empty() || codeset == "utf8";
  locale.japanese = shown && messages != nullptr &&
                    std::strcspn(messages, "_.@") == 2 &&
                    std::strncmp(messages, "ja", 2) == 0;
  return locale;
}

UserLocale platform_user_locale() {
  return locale_from_names(locale_name("LC_MESSAGES"), locale_name("LC_CTYPE"));
}

// A reader that leaves early should end us quietly, as it ends other
// filters, whatever the parent left SIGPIPE set to. A file size limit
// (ulimit -f) would end us by SIGXFSZ without a word; ignored, the write
// fails with EFBIG and is reported as any other write error.
void platform_init_stdout() {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_IGN);
}

bool platform_utf8_to_ansi(const char*, std::string*) { return false; }
