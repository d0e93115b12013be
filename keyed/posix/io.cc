// Raw bytes in and out on POSIX systems (platform.h): opening, reading and
// writing at an offset, standard output's signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyed/platform.h"
#include "keyed/posix/signal_state.h"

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

int platform_open_write(const char* path, bool* made) {
  *made = false;
  for (;;) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) return fd;
      continue;
    }
    if (errno != ENOENT) return -1;
    // Made here only if no one made it meanwhile, so that a run that is
    // refused removes only what it made.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *made = true;
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) return -1;
  }
}

bool platform_remove(const char* path) { return unlink(path) == 0; }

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
  // Counted for the handler that cuts standard output back: it waits for
  // the writes under way before it cuts.
  g_writes_at_under_way.fetch_add(1);
  bool done = true;
  while (size > 0) {
    ssize_t n = pwrite(fd, buf, clamp_chunk(size), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      done = false;
      break;
    }
    buf += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  g_writes_at_under_way.fetch_sub(1);
  return done;
}

bool platform_seek(int fd, int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool platform_truncate(int fd, int64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void platform_reserve(int fd, int64_t offset, int64_t end) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // Here each block written without one took its reservation one at a
  // time: 192 MB went in 35 ms against 22 ms into blocks taken at once.
  // Past the end they go again where the file is cut.
  if (end > offset) {
    fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(end - offset));
  }
#else
  (void)fd;
  (void)offset;
  (void)end;
#endif
}

bool platform_discard(int fd, int64_t offset, int64_t end) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
  constexpr int64_t kPage = 4096;
  int64_t from = (offset + kPage - 1) / kPage * kPage;
  int64_t to = end / kPage * kPage;
  if (to <= from) return true;
  return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                   static_cast<off_t>(from),
                   static_cast<off_t>(to - from)) == 0;
#else
  (void)fd;
  (void)offset;
  (void)end;
  return false;
#endif
}

bool platform_write_text(int fd, const char* utf8, size_t size) {
  return platform_write_all(fd, utf8, size);
}

void platform_close(int fd) { close(fd); }

int64_t platform_regular_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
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

bool platform_same_object(int a, int b) {
  if (a == b) return false;
  struct stat x, y, null;
  if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
  if (x.st_dev != y.st_dev || x.st_ino != y.st_ino) return false;
  return !(S_ISCHR(y.st_mode) && stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && null.st_rdev == y.st_rdev);
}

void platform_write_through_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

void platform_end_by_broken_pipe() {
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
}

// A reader that leaves early should end us quietly, as it ends other
// filters, whatever the parent left SIGPIPE set to. A file size limit
// (ulimit -f) would end us by SIGXFSZ without a word; ignored, the write
// fails with EFBIG and is reported as any other write error.
void platform_init_stdout() {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_IGN);
}
