#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sort_platform.h"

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

}  // namespace

namespace {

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

void set_cut_short_message(const std::string& message) {
  g_cut_short_size = 0;
  size_t size =
      message.size() < sizeof g_cut_short ? message.size() : sizeof g_cut_short;
  std::memcpy(g_cut_short, message.data(), size);
  g_cut_short_size = static_cast<sig_atomic_t>(size);
}

int64_t file_write_offset(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return -1;
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

bool write_file_at(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    size_t chunk = size < (size_t{1} << 30) ? size : size_t{1} << 30;
    ssize_t n = pwrite(fd, data, chunk, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool set_file_offset(int fd, int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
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

std::string default_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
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

// The file the output replaces once it is complete: |target|, or the file
// a link there names, so that the link stays.
std::string g_output_target;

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
