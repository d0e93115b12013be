/*
 * Opens, reads and writes raw bytes through file descriptors on POSIX and Windows, retrying calls
 * that a signal interrupts and leaving errno for the caller on failure.
 */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
// Ask the runtime to expand * and ? in operands, as the command prompt
// itself never does.
int _dowildcard = -1;
#define read _read
#define write _write
#define close _close
#define isatty _isatty
#else
#include <signal.h>
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

int platform_open_read(const char* path) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_BINARY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // POSIX lets a directory be opened read-only, so it is refused here; errno is set after close,
  // which may change it.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int64_t platform_read(int fd, char* buf, size_t size) {
  // Some systems refuse single reads of 2 GiB and more.
  if (size > (size_t{1} << 30)) size = size_t{1} << 30;
  for (;;) {
    // The cap keeps the cast lossless: a 3 GiB request returns at most 1 GiB, so a short count is
    // not the end.
    auto n = read(fd, buf, static_cast<unsigned>(size));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool platform_write_all(int fd, const char* buf, size_t size) {
  while (size > 0) {
    size_t chunk = size > (size_t{1} << 30) ? size_t{1} << 30 : size;
    auto n = write(fd, buf, static_cast<unsigned>(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write only advances by what was taken, and the loop sends the rest.
    buf += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void platform_close(int fd) { close(fd); }

bool platform_is_terminal(int fd) { return isatty(fd) != 0; }

void platform_init_stdout() {
#ifdef _WIN32
  // In text mode the runtime would turn the "\n" of kLineEnd into "\r\n", giving "\r\r\n".
  _setmode(1, O_BINARY);
  _setmode(2, O_BINARY);
#else
  signal(SIGPIPE, SIG_DFL);
#endif
}
