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

#include <atomic>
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

bool platform_truncate(int fd, int64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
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

namespace {

// The mapped inputs, for the SIGBUS handler to tell a cut input from any
// other fault: plain slots, each complete before its start says it is in
// use.
constexpr size_t kMappedSlots = 64;
volatile sig_atomic_t g_mapped_used[kMappedSlots];
const char* volatile g_mapped_begin[kMappedSlots];
const char* volatile g_mapped_end[kMappedSlots];

void note_mapped(const void* base, size_t size, bool mapped) {
  const char* begin = static_cast<const char*>(base);
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (mapped && !g_mapped_used[i]) {
      g_mapped_begin[i] = begin;
      g_mapped_end[i] = begin + size;
      g_mapped_used[i] = 1;
      return;
    }
    if (!mapped && g_mapped_used[i] && g_mapped_begin[i] == begin) {
      g_mapped_used[i] = 0;
      return;
    }
  }
}

bool in_mapped_input(const void* address) {
  const char* at = static_cast<const char*>(address);
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (g_mapped_used[i] && at >= g_mapped_begin[i] && at < g_mapped_end[i]) {
      return true;
    }
  }
  return false;
}

}  // namespace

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
  note_mapped(base, size + skip, true);
  view->base = base;
  view->base_size = size + skip;
  view->data = static_cast<const char*>(base) + skip;
  view->size = size;
  return true;
}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) {
    note_mapped(view->base, view->base_size, false);
    munmap(view->base, view->base_size);
  }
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

// The one temporary file with a name, where the file system gives no
// unnamed ones: read by the signal handler, so a plain array that is
// complete before the flag says it is there.
char g_output_temp[4096];
volatile sig_atomic_t g_output_temp_set = 0;
// The same for the message of a mapped input cut short.
char g_cut_short[8192];
volatile sig_atomic_t g_cut_short_size = 0;
// Set by the first thread that meets the cut: threads that read the input
// side by side meet it together, and one message is enough.
std::atomic<int> g_cut_short_told{0};

// Every signal whose default ends the process, but the faults of our own
// code (SEGV, ILL, FPE), which a debugger or a sanitizer should see as
// they came. Blocked while a temporary file gets or loses its name, and
// while a handler runs.
void add_cleanup_signals(sigset_t* set) {
  static const int kSignals[] = {
      SIGHUP,    SIGINT,    SIGQUIT, SIGTRAP, SIGABRT, SIGBUS,
      SIGUSR1,   SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
      SIGXFSZ,   SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
      SIGPOLL,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  sigemptyset(set);
  for (int sig : kSignals) sigaddset(set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
#endif
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  if (g_output_temp_set) unlink(g_output_temp);
  // Only a fault of the kernel's inside a mapped input is a cut input: not
  // one sent with kill, nor one anywhere else.
  if (sig == SIGBUS && info != nullptr && info->si_code > 0 &&
      g_cut_short_size > 0 && in_mapped_input(info->si_addr)) {
    // Another thread tells it and ends the process.
    if (g_cut_short_told.exchange(1) != 0) {
      for (;;) pause();
    }
    ssize_t ignored =
        write(2, g_cut_short, static_cast<size_t>(g_cut_short_size));
    (void)ignored;
    _exit(2);
  }
  // Then the end the signal would have brought: blocked while we are
  // here, it comes as we return.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

void block_cleanup_signals(sigset_t* old) {
  sigset_t block;
  add_cleanup_signals(&block);
  pthread_sigmask(SIG_BLOCK, &block, old);
}

void restore_signals(const sigset_t* old) {
  pthread_sigmask(SIG_SETMASK, old, nullptr);
}

// A file in |folder| with no name, open for reading and writing, which
// nothing outlives, not even SIGKILL; -1 where the file system (or the
// system) has none, or /proc is not there to give it a name at the end.
int open_unnamed(const std::string& folder, mode_t mode) {
#ifdef O_TMPFILE
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (access(link, F_OK) == 0) return fd;
  close(fd);
  errno = EOPNOTSUPP;
#else
  (void)folder;
  (void)mode;
  errno = EOPNOTSUPP;
#endif
  return -1;
}

// Whether open_unnamed failed for want of unnamed files, not of the
// folder: then a named file is made instead.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A folder that refuses a new file is named as the cause; one that is not
// there is the output's fault, as a shell would name it.
void blame_folder(OutputFile* f, const std::string& folder, int error) {
  if (error != ENOENT && error != ENOTDIR) f->blame = folder;
}

}  // namespace

std::string default_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

int create_run_file(const std::string& folder) {
  int fd = open_unnamed(folder, 0600);
  if (fd >= 0 || !no_unnamed_files(errno)) return fd;
  std::string pattern = folder + "/sidesort-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // Signals wait while the file has a name.
  sigset_t old;
  block_cleanup_signals(&old);
  fd = mkstemp(path.data());
  int error = errno;
  if (fd >= 0) unlink(path.data());
  restore_signals(&old);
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

// How the result takes its place (OutputFile::kind).
enum OutputKind { kDirect = 1, kUnnamed, kNamed };

// |path| with the links it names followed to the end, which need not
// exist (a dangling link is written through). False with errno set.
bool follow_links(const char* path, std::string* end) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *end = at;
      return true;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(at.c_str(), link, sizeof link);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(link, static_cast<size_t>(n));
    size_t slash = at.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) {
      next = at.substr(0, slash + 1) + next;
    }
    at = next;
  }
  errno = ELOOP;
  return false;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void forget_output_temp() {
  sigset_t old;
  block_cleanup_signals(&old);
  g_output_temp_set = 0;
  restore_signals(&old);
}

// A named file in |folder|, where it can have no unnamed one: the signal
// handler removes it.
int open_named(OutputFile* f, const std::string& folder) {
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
    f->temp = g_output_temp;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  restore_signals(&old);
  errno = error;
  return fd;
}

// Gives the result the owner, group and mode of the file |st| it is to
// replace; false where it cannot (the file is not ours, and we are not
// root).
bool take_on(int fd, const struct stat& st) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, st.st_mode & 07777) == 0;
}

// Copies all of |from| over the start of |to|, then cuts |to| where the
// copy ends, or where it failed: what it holds is then a clean beginning
// of the result, not that followed by what was there before.
bool copy_into(int from, int to) {
  int64_t copied = 0;
  bool done = false;
#ifdef __linux__
  for (;;) {
    off_t in = copied, out = copied;
    ssize_t n = copy_file_range(from, &in, to, &out, size_t{1} << 30, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    done = n == 0;
    if (done || errno != EINTR) break;
  }
#endif
  if (!done && copied == 0) {
    // No copy in the kernel between these two: through a buffer.
    static char buf[1 << 16];
    for (;;) {
      int64_t n = platform_pread(from, buf, sizeof buf, copied);
      if (n <= 0 ||
          !platform_write_all_at(to, buf, static_cast<size_t>(n), copied)) {
        done = n == 0;
        break;
      }
      copied += n;
    }
  }
  int error = errno;
  if (ftruncate(to, static_cast<off_t>(copied)) != 0 && done) {
    error = errno;
    done = false;
  }
  errno = error;
  return done;
}

// Links the unnamed result in at |f->target|: in one step where no file
// is there, else under a name of its own beside it, renamed over it.
// Signals wait meanwhile, so that the name never outlives us but by
// SIGKILL.
bool link_in(OutputFile* f) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
  sigset_t old;
  block_cleanup_signals(&old);
  bool linked = linkat(AT_FDCWD, proc, AT_FDCWD, f->target.c_str(),
                       AT_SYMLINK_FOLLOW) == 0;
  std::string folder = folder_of(f->target);
  for (unsigned attempt = 0; !linked && errno == EEXIST && attempt < 100;
       ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.sidesort-%ld-%u",
                  static_cast<long>(getpid()), attempt);
    std::string temp = folder + name;
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      continue;
    }
    linked = true;
    if (rename(temp.c_str(), f->target.c_str()) != 0) {
      int error = errno;
      unlink(temp.c_str());
      errno = error;
      restore_signals(&old);
      return false;
    }
  }
  int error = errno;
  restore_signals(&old);
  if (!linked) blame_folder(f, folder, error);
  errno = error;
  return linked;
}

}  // namespace

bool output_file_open(OutputFile* f, const char* target) {
  *f = OutputFile();
  f->blame = target;
  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a pipe, /dev/stdout: the lines go there, as a shell's
    // redirection would send them; a name replaced by a plain file would
    // lose them.
    f->kind = kDirect;
    f->fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return f->fd >= 0;
  }
  // Only a file the user may write is replaced, as > would write it.
  if (exists) {
    f->target_fd = open(target, O_WRONLY | O_CLOEXEC);
    if (f->target_fd < 0) return false;
  }
  if (!follow_links(target, &f->target)) {
    output_file_discard(f);
    return false;
  }
  // A name that is not where the file is (/proc/self/fd/N) or one of
  // several: the result is written into the file.
  struct stat now;
  bool into =
      exists && (st.st_nlink > 1 || stat(f->target.c_str(), &now) != 0 ||
                 now.st_dev != st.st_dev || now.st_ino != st.st_ino);
  std::string folder = folder_of(f->target);
  f->kind = kUnnamed;
  f->fd = open_unnamed(folder, 0666);
  if (f->fd < 0 && no_unnamed_files(errno)) {
    f->kind = kNamed;
    f->fd = open_named(f, folder);
  }
  if (f->fd < 0) {
    output_file_discard(f);
    blame_folder(f, folder, errno);
    return false;
  }
  // Where the result cannot be the file's own, with its owner, group, mode
  // and other names, it is written into the file at the end.
  if (exists && !into && !take_on(f->fd, st)) into = true;
  if (!into && f->target_fd >= 0) {
    close(f->target_fd);
    f->target_fd = -1;
  }
  return true;
}

bool output_file_finish(OutputFile* f) {
  if (f->kind == kDirect) {
    bool closed = close(f->fd) == 0;
    f->fd = -1;
    return closed;
  }
  bool done;
  if (f->target_fd >= 0) {
    done = copy_into(f->fd, f->target_fd);
    if (close(f->target_fd) != 0 && done) done = false;
    f->target_fd = -1;
  } else if (f->kind == kUnnamed) {
    done = link_in(f);
  } else {
    done = close(f->fd) == 0;
    f->fd = -1;
    if (done && rename(f->temp.c_str(), f->target.c_str()) == 0) {
      forget_output_temp();
      return true;
    }
    done = false;
  }
  output_file_discard(f);
  return done;
}

void output_file_discard(OutputFile* f) {
  int error = errno;
  if (f->fd >= 0) close(f->fd);
  if (f->target_fd >= 0) close(f->target_fd);
  f->fd = f->target_fd = -1;
  if (f->kind == kNamed && !f->temp.empty()) {
    unlink(f->temp.c_str());
    forget_output_temp();
    f->temp.clear();
  }
  errno = error;
}

void set_cut_short_message(const std::string& message) {
  g_cut_short_size = 0;
  size_t size =
      message.size() < sizeof g_cut_short ? message.size() : sizeof g_cut_short;
  std::memcpy(g_cut_short, message.data(), size);
  g_cut_short_size = static_cast<sig_atomic_t>(size);
}

void remove_temporaries_on_signals() {
  // Whatever ends the run, the output's temporary file must not stay; the
  // handlers wait for each other.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  add_cleanup_signals(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    // A signal ignored by the parent (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}
