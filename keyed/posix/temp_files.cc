// Temporary files on POSIX systems (platform_temp.h): run files with no
// name, and the result written beside its target and put in its place.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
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

// How far the result is written into its file between the points where
// a signal may cut it: far enough that the cut costs little.
constexpr int64_t kIntoStep = int64_t{4} << 20;

// The end of the line of |from| (of |size| bytes) that byte |at| is in:
// the next step's start, where the file may be cut. |size| when there is
// no line end after |at|, or it cannot be read.
int64_t line_end_from(int from, int64_t at, int64_t size) {
  static char buf[1 << 16];
  while (at < size) {
    int64_t n = platform_pread(from, buf, sizeof buf, at);
    if (n <= 0) return size;
    const void* feed = std::memchr(buf, '\n', static_cast<size_t>(n));
    if (feed != nullptr) {
      return at + (static_cast<const char*>(feed) - buf) + 1;
    }
    at += n;
  }
  return size;
}

// Copies bytes [at, end) of |from| to the same place in |to|.
bool copy_range(int from, int to, int64_t at, int64_t end) {
#ifdef __linux__
  while (at < end) {
    off_t in = at, out = at;
    ssize_t n =
        copy_file_range(from, &in, to, &out, static_cast<size_t>(end - at), 0);
    if (n > 0) {
      at += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // No copy in the kernel between these two: through a buffer.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                  errno == EOPNOTSUPP || errno == EBADF)) {
      break;
    }
    if (n == 0) errno = EIO;
    return false;
  }
#endif
  static char buf[1 << 16];
  while (at < end) {
    int64_t left = end - at;
    size_t want = left < static_cast<int64_t>(sizeof buf)
                      ? static_cast<size_t>(left)
                      : sizeof buf;
    int64_t n = platform_pread(from, buf, want, at);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!platform_write_all_at(to, buf, static_cast<size_t>(n), at)) {
      return false;
    }
    at += n;
  }
  return true;
}

// Replaces the contents of |to| with all of |from|, from the start, a
// step of whole lines at a time: a signal that ends the run meanwhile
// (its handler), or a failure, leaves |to| cut at the end of the last
// whole step, a clean beginning of the result. Once the copy is whole,
// signals wait for good.
bool copy_into(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  int64_t size = static_cast<int64_t>(st.st_size);
  g_into_clean = 0;
  g_into_fd = to;
  bool done = ftruncate(to, 0) == 0;
  int64_t copied = 0;
  while (done && copied < size) {
    int64_t end = copied + kIntoStep < size
                      ? line_end_from(from, copied + kIntoStep - 1, size)
                      : size;
    done = copy_range(from, to, copied, end);
    if (done) g_into_clean = copied = end;
  }
  int error = errno;
  sigset_t old;
  block_cleanup_signals(&old);
  g_into_fd = -1;
  if (!done) {
    if (ftruncate(to, static_cast<off_t>(copied)) != 0) error = errno;
    restore_signals(&old);
  }
  errno = error;
  return done;
}

// Puts the file named |from|, beside the target, in the target's place.
// Where the target is the input, by a rename over it, which file systems
// that reorder writes commit only after the new file's data (a power
// loss leaves the old file or the whole new one). Elsewhere by swapping
// the two names and removing the old file: a rename over a large file
// waited here 0.1 s for the new one to start being written out. Signals
// are blocked.
bool replace_target(const OutputFile& f, const char* from) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (!f.in_place && renameat2(AT_FDCWD, from, AT_FDCWD, f.target.c_str(),
                               RENAME_EXCHANGE) == 0) {
    // |from| names the old file now; were it to stay, nothing is lost.
    unlink(from);
    return true;
  }
  // A file system that cannot swap names (or no file there any more):
  // the rename.
#endif
  return rename(from, f.target.c_str()) == 0;
}

// Links the unnamed result in at |f->target|: in one step where no file
// is there, else under a name of its own beside it, put in its place.
// Signals wait meanwhile, so that the name never outlives us but by
// SIGKILL, and for good once the result is there.
bool link_in(OutputFile* f) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
  sigset_t old;
  block_cleanup_signals(&old);
  bool linked = linkat(AT_FDCWD, proc, AT_FDCWD, f->target.c_str(),
                       AT_SYMLINK_FOLLOW) == 0;
  if (linked) return true;
  std::string folder = folder_of(f->target);
  for (unsigned attempt = 0; errno == EEXIST && attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.sidesort-%ld-%u",
                  static_cast<long>(getpid()), attempt);
    std::string temp = folder + name;
    if (temp.size() >= sizeof g_output_temp) {
      errno = ENAMETOOLONG;
      break;
    }
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      continue;
    }
    // The handler removes it, should a fault of ours end the run.
    std::memcpy(g_output_temp, temp.c_str(), temp.size() + 1);
    g_output_temp_set = 1;
    if (replace_target(*f, temp.c_str())) {
      g_output_temp_set = 0;
      return true;
    }
    int error = errno;
    unlink(temp.c_str());
    g_output_temp_set = 0;
    restore_signals(&old);
    errno = error;
    return false;
  }
  int error = errno;
  restore_signals(&old);
  blame_folder(f, folder, error);
  errno = error;
  return false;
}

// A new file beside |target|, with no name where the system allows.
int open_beside(OutputFile* f, const std::string& folder) {
  f->kind = kUnnamed;
  int fd = open_unnamed(folder, 0666);
  if (fd < 0 && no_unnamed_files(errno)) {
    f->kind = kNamed;
    fd = open_named(f, folder);
  }
  return fd;
}

// Another name of the file |st| in |folder| than |base|, if one is there.
std::string other_name(const std::string& folder, const std::string& base,
                       const struct stat& st) {
  std::string found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_ino != st.st_ino || base == entry->d_name) continue;
    struct stat other;
    if (fstatat(dirfd(dir), entry->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
      found = folder == "." ? entry->d_name : folder + "/" + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// How the result replaces the existing file |st| (the input where
// f->in_place): into it, or not. False where the input would have to be
// written into, which a SIGKILL or a power loss could leave neither old
// nor new: the run is refused rather than risk its lines.
bool choose_into(OutputFile* f, const struct stat& st, bool elsewhere,
                 bool* into) {
  bool kept = take_on(f->fd, st);
  if (!f->in_place) {
    *into = elsewhere || st.st_nlink > 1 || !kept;
    return true;
  }
  if (elsewhere || !kept) {
    f->unsafe_in_place = true;
    return false;
  }
  *into = false;
  if (st.st_nlink > 1) {
    // Its other names keep it as it was: the user is told which.
    f->names_left = static_cast<unsigned long long>(st.st_nlink - 1);
    size_t slash = f->target.rfind('/');
    std::string base =
        slash == std::string::npos ? f->target : f->target.substr(slash + 1);
    f->name_left = other_name(folder_of(f->target), base, st);
  }
  return true;
}

}  // namespace

bool output_file_open(OutputFile* f, const char* target, int input_fd,
                      const std::string& spare_folder) {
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
    struct stat in;
    f->in_place = fstat(input_fd, &in) == 0 && in.st_dev == st.st_dev &&
                  in.st_ino == st.st_ino;
  }
  if (!follow_links(target, &f->target)) {
    output_file_discard(f);
    return false;
  }
  // A name that is not where the file is (/proc/self/fd/N).
  struct stat now;
  bool elsewhere =
      exists && (stat(f->target.c_str(), &now) != 0 ||
                 now.st_dev != st.st_dev || now.st_ino != st.st_ino);
  std::string folder = folder_of(f->target);
  f->fd = open_beside(f, folder);
  bool into = false;
  if (f->fd < 0 && exists && !f->in_place &&
      (errno == EACCES || errno == EPERM)) {
    // The folder takes no new file, but the file may be written: the
    // result is written into it, from a file elsewhere.
    f->kind = kUnnamed;
    f->fd = create_run_file(spare_folder);
    if (f->fd < 0) folder = spare_folder;
    into = true;
  } else if (f->fd < 0 && f->in_place && (errno == EACCES || errno == EPERM)) {
    f->unsafe_in_place = true;
  }
  if (f->fd < 0) {
    output_file_discard(f);
    blame_folder(f, folder, errno);
    return false;
  }
  if (exists && !into && !choose_into(f, st, elsewhere, &into)) {
    output_file_discard(f);
    return false;
  }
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
    sigset_t old;
    block_cleanup_signals(&old);
    if (done && replace_target(*f, f->temp.c_str())) {
      g_output_temp_set = 0;
      f->temp.clear();
      return true;
    }
    restore_signals(&old);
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
