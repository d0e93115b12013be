// Temporary files on POSIX systems (platform_temp.h): run files with no
// name, and the result written beside its target and put in its place.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keyed/platform.h"
#include "keyed/platform_temp.h"
#include "keyed/posix/signal_state.h"

namespace {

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
