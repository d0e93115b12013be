// Raw bytes in and out on Windows (platform.h), over the C runtime's
// descriptors and the handles behind them.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winternl.h>

#include <cstring>
#include <string>

#include "keyed/platform.h"
#include "keyed/win32/signal_state.h"
#include "keyed/win32/utf16.h"
#include "windows_api.h"

namespace {

// The runtime counts bytes in an unsigned int, ReadFile and WriteFile in a
// DWORD.
constexpr size_t kMaxChunk = size_t{1} << 30;

size_t clamp_chunk(size_t size) { return size > kMaxChunk ? kMaxChunk : size; }

}  // namespace

int platform_open_read(const char* path) {
  std::wstring wide = widen(path, std::strlen(path));
  int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0) return fd;
  int error = errno;
  struct _stat64 st;
  if (error == EACCES && _wstat64(wide.c_str(), &st) == 0 &&
      (st.st_mode & _S_IFMT) == _S_IFDIR) {
    // Windows refuses a directory as "Permission denied": say what it is.
    error = EISDIR;
  } else if (error == EINVAL && std::strpbrk(path, "*?") != nullptr) {
    // A pattern that matched no file is passed on as typed, and Windows
    // calls such a name invalid: to the user the file is just missing.
    error = ENOENT;
  }
  errno = error;
  return -1;
}

int platform_open_write(const char* path, bool* made) {
  *made = false;
  std::wstring wide = widen(path, std::strlen(path));
  for (;;) {
    int fd = _wopen(wide.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Made here only if no one made it meanwhile, so that a run that is
    // refused removes only what it made.
    fd = _wopen(wide.c_str(),
                _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *made = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

bool platform_remove(const char* path) {
  std::wstring wide = widen(path, std::strlen(path));
  return _wunlink(wide.c_str()) == 0;
}

int64_t platform_read(int fd, char* buf, size_t size) {
  return _read(fd, buf, static_cast<unsigned>(clamp_chunk(size)));
}

int64_t platform_pread(int fd, char* buf, size_t size, int64_t offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, buf, static_cast<DWORD>(clamp_chunk(size)), &got,
                &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<int64_t>(got);
}

namespace {

int errno_of_write_error(DWORD error) {
  switch (error) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return EIO;
  }
}

// The access a handle was opened with, where ntdll tells it.
bool granted_access(HANDLE handle, ACCESS_MASK* access) {
  PUBLIC_OBJECT_BASIC_INFORMATION info;
  static const auto query =
      reinterpret_cast<decltype(&NtQueryObject)>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr ||
      query(handle, ObjectBasicInformation, &info, sizeof info, nullptr) < 0) {
    return false;
  }
  *access = info.GrantedAccess;
  return true;
}

}  // namespace

// A handle that may only append writes every part at the end, whatever
// offset it is given: that one takes no parts.
int64_t platform_write_offset(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  ACCESS_MASK access = 0;
  LARGE_INTEGER at = {}, none = {};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !granted_access(handle, &access) || (access & FILE_WRITE_DATA) == 0 ||
      !SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
    return -1;
  }
  // Wine grants a Linux descriptor opened to append (>>) the right to
  // write anywhere, but the writes land at the end: its pointer, still at
  // the start, tells it.
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(handle, &size) || at.QuadPart < size.QuadPart) return -1;
  return static_cast<int64_t>(at.QuadPart);
}

namespace {

// All of |buf| through WriteFile, at |offset| (moving it on) where that is
// not null, else where the handle's file pointer is.
bool write_handle(int fd, const char* buf, size_t size, int64_t* offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    OVERLAPPED at = {};
    OVERLAPPED* where = nullptr;
    if (offset != nullptr) {
      at.Offset = static_cast<DWORD>(static_cast<uint64_t>(*offset));
      at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(*offset) >> 32);
      where = &at;
    }
    DWORD written = 0;
    if (!WriteFile(handle, buf, static_cast<DWORD>(clamp_chunk(size)), &written,
                   where) &&
        (where == nullptr || GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(handle, where, &written, TRUE))) {
      errno = errno_of_write_error(GetLastError());
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    buf += written;
    size -= written;
    if (offset != nullptr) *offset += written;
  }
  return true;
}

}  // namespace

// WriteFile itself, as the runtime's _write takes a short write to a pipe
// for a failure and calls a pipe whose reader has left "Invalid argument".
bool platform_write_all(int fd, const char* buf, size_t size) {
  return write_handle(fd, buf, size, nullptr);
}

// Through the handle, as the runtime's descriptors have no positioned
// write. Each such write moves the handle's file pointer too: whoever
// writes plainly after must set it first (platform_seek).
bool platform_write_all_at(int fd, const char* buf, size_t size,
                           int64_t offset) {
  // Counted first, then stopped or not: the handler that cuts standard
  // output back waits for every write that saw it going on.
  InterlockedIncrement(&g_writes_at_under_way);
  bool done = false;
  if (InterlockedCompareExchange(&g_writes_at_stopped, 0, 0) != 0) {
    errno = EIO;
  } else {
    done = write_handle(fd, buf, size, &offset);
  }
  InterlockedDecrement(&g_writes_at_under_way);
  return done;
}

bool platform_seek(int fd, int64_t offset) {
  return _lseeki64(fd, offset, SEEK_SET) >= 0;
}

bool platform_write_text(int fd, const char* utf8, size_t size) {
  if (!platform_is_terminal(fd)) return platform_write_all(fd, utf8, size);
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::wstring wide = widen(utf8, size);
  // Consoles refuse very long writes; a surrogate pair stays whole.
  constexpr size_t kConsoleChunk = 8192;
  for (size_t at = 0; at < wide.size();) {
    size_t count = wide.size() - at;
    if (count > kConsoleChunk) {
      count = kConsoleChunk;
      wchar_t last = wide[at + count - 1];
      if (last >= 0xD800 && last <= 0xDBFF) --count;
    }
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count),
                       &written, nullptr) ||
        written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

void platform_close(int fd) { _close(fd); }

int64_t platform_regular_file_size(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER size;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size)) {
    return -1;
  }
  return static_cast<int64_t>(size.QuadPart);
}

// Blocks are taken as they are written.
void platform_reserve(int, int64_t, int64_t) {}

// The run files are not sparse here: their space comes back when they
// close.
bool platform_discard(int, int64_t, int64_t) { return false; }

bool platform_truncate(int fd, int64_t size) {
  // Through the handle: the C library refuses a standard output that a
  // shell's redirection opened (EBADF under Wine).
  // The end is set where the file pointer is: it goes back after.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER to, none = {}, was = {};
  to.QuadPart = size;
  bool done = handle != INVALID_HANDLE_VALUE &&
              SetFilePointerEx(handle, none, &was, FILE_CURRENT) &&
              SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) &&
              SetEndOfFile(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  }
  if (!done) errno = EIO;
  return done;
}

namespace {

// The file's index with what else a handle tells of the file, for where the
// volume is unknown: Wine gives no volume (and no path) for a handle it made
// from a Unix descriptor, as a shell's redirection is, only the index. A
// file of another volume with the same index would also need the same size,
// links and creation, write and change times to pass for it. Attributes are
// left out: Wine derives "hidden" from the name, which such a handle lacks.
struct FileIdentity {
  FILE_ID_INFO id;
  FILE_BASIC_INFO times;
  FILE_STANDARD_INFO sizes;
};

bool file_identity(HANDLE handle, FileIdentity* f) {
  return GetFileInformationByHandleEx(handle, FileIdInfo, &f->id,
                                      sizeof f->id) &&
         GetFileInformationByHandleEx(handle, FileBasicInfo, &f->times,
                                      sizeof f->times) &&
         GetFileInformationByHandleEx(handle, FileStandardInfo, &f->sizes,
                                      sizeof f->sizes);
}

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  if (std::memcmp(&a.id.FileId, &b.id.FileId, sizeof a.id.FileId) != 0) {
    return false;
  }
  if (a.id.VolumeSerialNumber != 0 && b.id.VolumeSerialNumber != 0) {
    return a.id.VolumeSerialNumber == b.id.VolumeSerialNumber;
  }
  return a.times.CreationTime.QuadPart == b.times.CreationTime.QuadPart &&
         a.times.LastWriteTime.QuadPart == b.times.LastWriteTime.QuadPart &&
         a.times.ChangeTime.QuadPart == b.times.ChangeTime.QuadPart &&
         a.sizes.EndOfFile.QuadPart == b.sizes.EndOfFile.QuadPart &&
         a.sizes.NumberOfLinks == b.sizes.NumberOfLinks;
}

}  // namespace

bool platform_same_file(int input_fd, int output_fd) {
  // One descriptor for both: the output was closed and the input took its
  // number.
  if (input_fd == output_fd) return false;
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(input_fd));
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(output_fd));
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(out) != FILE_TYPE_DISK) return false;
  // A serial of 0 tells nothing: Wine gives it to every file of a
  // filesystem that holds no drive letter, so two tmpfs files with the
  // same inode number would pass for one.
  BY_HANDLE_FILE_INFORMATION a, b;
  bool indexed =
      GetFileInformationByHandle(in, &a) && GetFileInformationByHandle(out, &b);
  if (indexed && a.dwVolumeSerialNumber != 0 && b.dwVolumeSerialNumber != 0) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
  }
  FileIdentity x, y;
  if (file_identity(in, &x) && file_identity(out, &y)) {
    return same_identity(x, y);
  }
  return indexed && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A pipe or a device gives no identity to compare here; NUL, the null
// device, discards what it is given however often it is named.
bool platform_same_object(int a, int b) { return platform_same_file(a, b); }

// Windows has no SIGPIPE: a write to a pipe whose reader left fails.
void platform_write_through_broken_pipes() {}

void platform_end_by_broken_pipe() {}

// _isatty is true for every character device, NUL too; only a console
// needs a flush per line.

#ifdef _MSC_VER
// MSVC's runtime ends the program on a closed descriptor unless told to let
// the call fail with EBADF, as mingw's does.
static void ignore_invalid_parameter(const wchar_t*, const wchar_t*,
                                     const wchar_t*, unsigned, uintptr_t) {}
#endif

// We write CR LF ourselves; text mode would make it CR CR LF.
void platform_init_stdout() {
#ifdef _MSC_VER
  _set_invalid_parameter_handler(ignore_invalid_parameter);
#endif
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}
