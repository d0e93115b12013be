// The platform layer on Linux and other POSIX systems (platform.h,
// platform_memory.h, platform_temp.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
#include <vector>

#include "platform.h"
#include "platform_memory.h"
#include "platform_temp.h"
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

int64_t platform_write_offset(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return -1;
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool platform_write_all_at(int fd, const char* buf, size_t size,
                           int64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, buf, clamp_chunk(size), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool platform_seek(int fd, int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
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

bool platform_same_terminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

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

// Memory beyond the heap (platform_memory.h).

bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view) {
  *view = MappedView();
  if (size == 0) return true;
  long page = sysconf(_SC_PAGESIZE);
  int64_t aligned = offset - offset % (page > 0 ? page : 4096);
  size_t skip = static_cast<size_t>(offset - aligned);
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  // Faulting the pages in one call costs far less than one fault a page.
  flags |= MAP_POPULATE;
#endif
  void* base = mmap(nullptr, size + skip, PROT_READ, flags, fd,
                    static_cast<off_t>(aligned));
  if (base == MAP_FAILED) return false;
  view->base = base;
  view->base_size = size + skip;
  view->data = static_cast<const char*>(base) + skip;
  view->size = size;
  return true;
}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) munmap(view->base, view->base_size);
  *view = MappedView();
}

void* allocate_pages(size_t size) {
  if (size == 0) size = 1;
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(pages, size, MADV_HUGEPAGE);
#endif
  return pages;
}

void free_pages(void* pages, size_t size) {
  if (pages != nullptr) munmap(pages, size == 0 ? 1 : size);
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

// Temporary files and the signals that remove them (platform_temp.h).

namespace {

// The one temporary file with a name: read by the signal handler, so a
// plain array that is complete before the flag says it is there.
char g_output_temp[4096];
volatile sig_atomic_t g_output_temp_set = 0;
// The same for the message of a mapped input cut short.
char g_cut_short[8192];
volatile sig_atomic_t g_cut_short_size = 0;

extern "C" void on_signal(int sig) {
  if (g_output_temp_set) unlink(g_output_temp);
  if (sig == SIGBUS && g_cut_short_size > 0) {
    ssize_t ignored =
        write(2, g_cut_short, static_cast<size_t>(g_cut_short_size));
    (void)ignored;
    _exit(2);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The signals whose handler removes the output's temporary file; blocked
// while the file's name is set or cleared.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};

void block_cleanup_signals(sigset_t* old) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kCleanupSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, old);
}

}  // namespace

std::string default_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

int create_run_file(const std::string& folder) {
  std::string pattern = folder + "/sidesort-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // Signals wait while the file has a name.
  sigset_t old;
  block_cleanup_signals(&old);
  int fd = mkstemp(path.data());
  int error = errno;
  if (fd >= 0) unlink(path.data());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool output_is_input_stream(const char* output, int input_fd) {
  struct stat out, in;
  return stat(output, &out) == 0 && !S_ISREG(out.st_mode) &&
         fstat(input_fd, &in) == 0 && out.st_dev == in.st_dev &&
         out.st_ino == in.st_ino;
}

namespace {

// The file the output replaces once it is complete: |target|, or the file
// a link there names, so that the link stays.
std::string g_output_target;

}  // namespace

int create_output_beside(const char* target, std::string* temp_path) {
  struct stat existing;
  if (stat(target, &existing) == 0 && !S_ISREG(existing.st_mode)) {
    // A device, a pipe, /dev/stdout: the lines go there, as a shell's
    // redirection would send them; a name replaced by a plain file would
    // lose them.
    temp_path->clear();
    int direct = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return direct;
  }
  char resolved[PATH_MAX];
  g_output_target = realpath(target, resolved) != nullptr ? resolved : target;
  target = g_output_target.c_str();
  std::string folder = ".";
  const char* slash = std::strrchr(target, '/');
  if (slash != nullptr)
    folder.assign(target, static_cast<size_t>(slash - target + 1));
  std::string pattern = folder + "/.sidesort-XXXXXX";
  if (pattern.size() >= sizeof g_output_temp) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(g_output_temp, pattern.c_str(), pattern.size() + 1);
  sigset_t old;
  block_cleanup_signals(&old);
  int fd = mkstemp(g_output_temp);
  int error = errno;
  if (fd >= 0) {
    g_output_temp_set = 1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    struct stat st;
    mode_t mode;
    if (stat(target, &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    if (stat(target, &st) == 0) {
      // The file stays whose it was, where we may give it back (root may;
      // anyone may keep a group of theirs).
      if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
          fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        errno = 0;
      }
    }
    *temp_path = g_output_temp;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return fd;
}

namespace {

void forget_output_temp() {
  sigset_t old;
  block_cleanup_signals(&old);
  g_output_temp_set = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool finish_output(int fd, const std::string& temp_path, const char* target) {
  if (temp_path.empty()) return close(fd) == 0;
  if (!g_output_target.empty()) target = g_output_target.c_str();
  if (close(fd) != 0 || rename(temp_path.c_str(), target) != 0) {
    int error = errno;
    unlink(temp_path.c_str());
    forget_output_temp();
    errno = error;
    return false;
  }
  forget_output_temp();
  return true;
}

void discard_output(int fd, const std::string& temp_path) {
  close(fd);
  if (temp_path.empty()) return;
  unlink(temp_path.c_str());
  forget_output_temp();
}

void set_cut_short_message(const std::string& message) {
  g_cut_short_size = 0;
  size_t size =
      message.size() < sizeof g_cut_short ? message.size() : sizeof g_cut_short;
  std::memcpy(g_cut_short, message.data(), size);
  g_cut_short_size = static_cast<sig_atomic_t>(size);
}

void remove_temporaries_on_signals() {
  // Whatever ends the run, the output's temporary file must not stay.
  for (int sig : kCleanupSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A signal ignored by the parent (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}
