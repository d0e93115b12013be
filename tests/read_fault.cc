// A library to preload (LD_PRELOAD) into a program: the first read of the
// file named by READ_FAULT_FILE (its path ends in "/" and that name) whose
// bytes cover the offset READ_FAULT_AT fails with EIO, once in the
// process; every read after it, of the same bytes too, succeeds, as after
// a disk's passing fault. Reads through read and pread, and their checked
// twins that fortified builds call. And a file named by CUT_AFTER_MAP_FILE
// (CUT_AFTER_READ_FILE) is cut to half its size right after a program maps
// it (first reads it at an offset), as when another program truncates it
// meanwhile; one named by CUT_BEFORE_WRITE_FILE, right before the
// program's first write (not to stderr; with CUT_ON_FILE_WRITE set, to a
// regular file) after it mapped the file. With
// CUT_OFF set, that many bytes are cut off its end instead. A file named by
// MMAP_FAIL_FILE cannot be mapped (ENODEV), as on a file system that maps
// nothing: the program must read it instead. The first read at an offset
// of a file in the folder REWRITE_READ_DIR that brings 3 bytes or more
// gets a line feed for its third, as from a disk that gives back other
// bytes than were written. With NO_TMPFILE set, no file
// can be opened without a name (O_TMPFILE fails with EOPNOTSUPP), as on a
// file system that has none. Every write to the file named by
// WRITE_FAULT_FILE that covers the offset WRITE_FAULT_AT fails with
// ENOSPC, as where a disk filled up under that part of the file while
// others went on. A write to a file in the folder WRITE_ALONE_DIR (its
// files without a name too) that begins while another is under way fails
// with EBUSY: each is held up a little, so that writers that overlap do.
// The signal SIGNAL_NUMBER is raised once, right after a write to the
// file named by SIGNAL_WRITE_FILE (through write, pwrite or copy_file_range)
// has reached past the offset SIGNAL_WRITE_AT, as when the user interrupts the
// program while it writes there; or right after a rename or a link gives a file
// the name SIGNAL_RENAME_TO (its last part), as when the interrupt comes just
// as the result takes its place. With NO_SWAP set, renameat2 cannot swap two
// names (EINVAL), as on a file system that cannot.

// The plain names are defined here, not their 64-bit redirections or
// fortified inline wrappers.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_failed{false};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether |fd| is open on a file whose path ends in "/" and |name|; its
// path in |path|.
bool names(int fd, const char* name, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t length = std::strlen(name);
  return static_cast<size_t>(n) > length &&
         std::strcmp(path + static_cast<size_t>(n) - length, name) == 0 &&
         path[static_cast<size_t>(n) - length - 1] == '/';
}

// Whether this read of |size| bytes at |offset| of |fd| is the one to fail.
bool fail_now(int fd, off64_t offset, size_t size) {
  if (g_failed.load(std::memory_order_relaxed) || size == 0 || offset < 0) {
    return false;
  }
  const char* name = std::getenv("READ_FAULT_FILE");
  const char* at_text = std::getenv("READ_FAULT_AT");
  if (name == nullptr || at_text == nullptr) return false;
  off64_t at = std::strtoll(at_text, nullptr, 10);
  if (at < offset || at - offset >= static_cast<off64_t>(size)) return false;
  char path[4096];
  if (!names(fd, name, path)) return false;
  return !g_failed.exchange(true);
}

std::atomic<bool> g_cut{false};

off64_t size_after_cut(off64_t size) {
  const char* off = std::getenv("CUT_OFF");
  return off != nullptr ? size - std::strtoll(off, nullptr, 10) : size / 2;
}

void cut_if_named(int fd, const char* variable) {
  const char* name = std::getenv(variable);
  char path[4096];
  if (name == nullptr || fd < 0 || !names(fd, name, path) ||
      g_cut.exchange(true)) {
    return;
  }
  struct stat st;
  int w = open(path, O_WRONLY);
  if (w < 0) return;
  if (fstat(w, &st) == 0 && ftruncate(w, size_after_cut(st.st_size)) != 0) {
    std::perror("read_fault: ftruncate");
  }
  close(w);
}

// The file named by CUT_BEFORE_WRITE_FILE, once mapped.
char g_mapped[4096];
std::atomic<bool> g_mapped_set{false};

void note_mapped(int fd) {
  const char* name = std::getenv("CUT_BEFORE_WRITE_FILE");
  if (name != nullptr && fd >= 0 && !g_mapped_set.load() &&
      names(fd, name, g_mapped)) {
    g_mapped_set = true;
  }
}

// With CUT_ON_FILE_WRITE set, only a write to a regular file counts: Wine
// writes to its server's pipes all the time.
bool counts_as_write(int fd) {
  struct stat st;
  return fd != 2 && (std::getenv("CUT_ON_FILE_WRITE") == nullptr ||
                     (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)));
}

void cut_mapped_before_write(int fd) {
  if (!g_mapped_set.load() || !counts_as_write(fd) || g_cut.exchange(true)) {
    return;
  }
  struct stat st;
  int w = open(g_mapped, O_WRONLY);
  if (w < 0) return;
  if (fstat(w, &st) == 0 && ftruncate(w, size_after_cut(st.st_size)) != 0) {
    std::perror("read_fault: ftruncate");
  }
  close(w);
}

// Whether mapping |fd| is to fail.
bool map_fails(int fd) {
  const char* name = std::getenv("MMAP_FAIL_FILE");
  char path[4096];
  if (name == nullptr || fd < 0 || !names(fd, name, path)) return false;
  errno = ENODEV;
  return true;
}

std::atomic<bool> g_rewritten{false};

void rewrite_if_in_folder(int fd, void* buf, ssize_t got) {
  const char* folder = std::getenv("REWRITE_READ_DIR");
  if (folder == nullptr || got < 3 || g_rewritten.load()) return;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  size_t length = std::strlen(folder);
  if (std::strncmp(path, folder, length) != 0 || path[length] != '/' ||
      g_rewritten.exchange(true)) {
    return;
  }
  static_cast<char*>(buf)[2] = '\n';
}

ssize_t fail() {
  errno = EIO;
  return -1;
}

// Whether a write of |size| bytes at |offset| to |fd| is one to fail.
bool write_fails(int fd, off64_t offset, size_t size) {
  const char* name = std::getenv("WRITE_FAULT_FILE");
  const char* at_text = std::getenv("WRITE_FAULT_AT");
  if (name == nullptr || at_text == nullptr || size == 0 || offset < 0) {
    return false;
  }
  off64_t at = std::strtoll(at_text, nullptr, 10);
  char path[4096];
  if (at < offset || at - offset >= static_cast<off64_t>(size) ||
      !names(fd, name, path)) {
    return false;
  }
  errno = ENOSPC;
  return true;
}

std::atomic<bool> g_signalled{false};

// Raises SIGNAL_NUMBER where a write to |fd| that ended at |end| is the
// one to interrupt.
void signal_after_write(int fd, off64_t end) {
  const char* name = std::getenv("SIGNAL_WRITE_FILE");
  const char* at_text = std::getenv("SIGNAL_WRITE_AT");
  const char* number = std::getenv("SIGNAL_NUMBER");
  char path[4096];
  if (name == nullptr || at_text == nullptr || number == nullptr ||
      end <= std::strtoll(at_text, nullptr, 10) || !names(fd, name, path) ||
      g_signalled.exchange(true)) {
    return;
  }
  raise(std::atoi(number));
}

// Raises SIGNAL_NUMBER where |path| is the name to interrupt after.
void signal_after_rename(const char* path) {
  const char* name = std::getenv("SIGNAL_RENAME_TO");
  const char* number = std::getenv("SIGNAL_NUMBER");
  if (name == nullptr || number == nullptr) return;
  const char* last = std::strrchr(path, '/');
  last = last != nullptr ? last + 1 : path;
  if (std::strcmp(last, name) == 0 && !g_signalled.exchange(true)) {
    raise(std::atoi(number));
  }
}

// Writes under way into the folder WRITE_ALONE_DIR.
std::atomic<int> g_writing{0};

// Whether |fd| is open on a file in the folder WRITE_ALONE_DIR.
bool in_alone_folder(int fd) {
  const char* folder = std::getenv("WRITE_ALONE_DIR");
  if (folder == nullptr) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t length = std::strlen(folder);
  return std::strncmp(path, folder, length) == 0 && path[length] == '/';
}

// Writes as |write_it| does, unless into WRITE_ALONE_DIR while another
// write is under way there.
template <typename Write>
ssize_t write_alone(int fd, const Write& write_it) {
  if (!in_alone_folder(fd)) return write_it();
  if (g_writing.fetch_add(1) != 0) {
    g_writing.fetch_sub(1);
    errno = EBUSY;
    return -1;
  }
  usleep(500);
  ssize_t n = write_it();
  int error = errno;
  g_writing.fetch_sub(1);
  errno = error;
  return n;
}

// Opens as |name| does, unless it is a file without a name under
// NO_TMPFILE.
int open_as(const char* name, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  auto real = next<int (*)(const char*, int, ...)>(name);
  return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list args) {
  bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open64", path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t size) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (fail_now(fd, lseek64(fd, 0, SEEK_CUR), size)) return fail();
  return real(fd, buf, size);
}

ssize_t __read_chk(int fd, void* buf, size_t size, size_t) {
  return read(fd, buf, size);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (fail_now(fd, offset, size)) return fail();
  ssize_t got = real(fd, buf, size, offset);
  cut_if_named(fd, "CUT_AFTER_READ_FILE");
  rewrite_if_in_folder(fd, buf, got);
  return got;
}

ssize_t pread64(int fd, void* buf, size_t size, off64_t offset) {
  static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (fail_now(fd, offset, size)) return fail();
  ssize_t got = real(fd, buf, size, offset);
  cut_if_named(fd, "CUT_AFTER_READ_FILE");
  rewrite_if_in_folder(fd, buf, got);
  return got;
}

void* mmap(void* at, size_t size, int prot, int flags, int fd, off_t offset) {
  static auto real =
      next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  if (map_fails(fd)) return MAP_FAILED;
  void* mapped = real(at, size, prot, flags, fd, offset);
  if (mapped != MAP_FAILED) {
    cut_if_named(fd, "CUT_AFTER_MAP_FILE");
    note_mapped(fd);
  }
  return mapped;
}

void* mmap64(void* at, size_t size, int prot, int flags, int fd,
             off64_t offset) {
  static auto real =
      next<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
  if (map_fails(fd)) return MAP_FAILED;
  void* mapped = real(at, size, prot, flags, fd, offset);
  if (mapped != MAP_FAILED) {
    cut_if_named(fd, "CUT_AFTER_MAP_FILE");
    note_mapped(fd);
  }
  return mapped;
}

ssize_t __pread_chk(int fd, void* buf, size_t size, off_t offset, size_t) {
  return pread(fd, buf, size, offset);
}

ssize_t __pread64_chk(int fd, void* buf, size_t size, off64_t offset, size_t) {
  return pread64(fd, buf, size, offset);
}

ssize_t write(int fd, const void* buf, size_t size) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  cut_mapped_before_write(fd);
  if (write_fails(fd, lseek64(fd, 0, SEEK_CUR), size)) return -1;
  ssize_t n = write_alone(fd, [&] { return real(fd, buf, size); });
  if (n > 0) signal_after_write(fd, lseek64(fd, 0, SEEK_CUR));
  return n;
}

ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
  static auto real =
      next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  cut_mapped_before_write(fd);
  if (write_fails(fd, offset, size)) return -1;
  ssize_t n = write_alone(fd, [&] { return real(fd, buf, size, offset); });
  if (n > 0) signal_after_write(fd, offset + n);
  return n;
}

ssize_t pwrite64(int fd, const void* buf, size_t size, off64_t offset) {
  static auto real =
      next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  cut_mapped_before_write(fd);
  if (write_fails(fd, offset, size)) return -1;
  ssize_t n = write_alone(fd, [&] { return real(fd, buf, size, offset); });
  if (n > 0) signal_after_write(fd, offset + n);
  return n;
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  int done = real(from, to);
  if (done == 0) signal_after_rename(to);
  return done;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
#ifdef RENAME_EXCHANGE
  if ((flags & RENAME_EXCHANGE) != 0 && std::getenv("NO_SWAP")) {
    errno = EINVAL;
    return -1;
  }
#endif
  int done = real(from_dir, from, to_dir, to, flags);
  if (done == 0) signal_after_rename(to);
  return done;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to,
           int flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, int)>("linkat");
  int done = real(from_dir, from, to_dir, to, flags);
  if (done == 0) signal_after_rename(to);
  return done;
}

ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at,
                        size_t size, unsigned flags) {
  static auto real =
      next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>(
          "copy_file_range");
  ssize_t n = real(in, in_at, out, out_at, size, flags);
  if (n > 0 && out_at != nullptr) signal_after_write(out, *out_at);
  return n;
}

}  // extern "C"
