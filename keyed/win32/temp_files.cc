// Temporary files on Windows (platform_temp.h): run files that go with
// their last handle, and the result written beside its target and moved
// over it.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>

#include "keyed/platform_temp.h"
#include "keyed/win32/signal_state.h"
#include "keyed/win32/utf16.h"
#include "windows_api.h"

namespace {

// A name no other run of ours holds: the process, a count and the time.
std::wstring unique_name(const wchar_t* prefix) {
  // Two sorts may make run files at once (a merge's --sort).
  static std::atomic<unsigned> count{0};
  wchar_t name[96];
  _snwprintf(name, 96, L"%ls%lu-%u-%llx.tmp", prefix, GetCurrentProcessId(),
             count.fetch_add(1) + 1,
             static_cast<unsigned long long>(GetTickCount64()));
  return name;
}

}  // namespace

std::string default_temp_folder() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string folder = narrow(path);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
    folder.pop_back();
  }
  return folder;
}

int create_run_file(const std::string& folder) {
  std::wstring dir = widen(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = dir + L"\\" + unique_name(L"sidesort-");
    int fd = -1;
    // _O_TEMPORARY: the file goes when its last handle closes, at any end
    // of the process.
    errno_t e = _wsopen_s(
        &fd, path.c_str(),
        _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
        _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == 0) return fd;
    if (e != EEXIST) {
      errno = e;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool output_is_input_stream(const char*, int) {
  // Windows names no pipe or console by a path the program is given twice.
  return false;
}

namespace {

// How the result takes its place (OutputFile::kind).
enum OutputKind { kDirect = 1, kNamed };

// The folder |target| is in, as a prefix ending in a separator ("" for
// the current one), and as a message names it.
std::wstring folder_prefix(const char* target, std::string* shown) {
  const char* cut = nullptr;
  for (const char* p = target; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') cut = p;
  }
  if (cut == nullptr) {
    *shown = ".";
    return std::wstring();
  }
  std::string folder(target, static_cast<size_t>(cut - target + 1));
  *shown = folder;
  // "sub\" is shown as "sub"; "C:\" and "\" stay as they are.
  if (shown->size() > 1 && *cut != ':' && cut[-1] != ':') shown->pop_back();
  return widen(folder);
}

}  // namespace

bool output_file_open(OutputFile* f, const char* target, int,
                      const std::string&) {
  *f = OutputFile();
  f->blame = target;
  f->target = target;
  std::wstring wide = widen(target);
  // An existing file: only one the user may write is replaced. NUL, CON and
  // the like are written directly, as a redirection would.
  int fd = -1;
  errno_t e = _wsopen_s(&fd, wide.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                        _SH_DENYNO, 0);
  if (e == 0) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) !=
        FILE_TYPE_DISK) {
      f->kind = kDirect;
      f->fd = fd;
      return true;
    }
    _close(fd);
  } else if (e != ENOENT) {
    errno = e;
    return false;
  }
  std::string shown;
  std::wstring dir = folder_prefix(target, &shown);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = dir + unique_name(L".sidesort-");
    if (path.size() >= 32768) {
      errno = ENAMETOOLONG;
      break;
    }
    e = _wsopen_s(&fd, path.c_str(),
                  _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == EEXIST) continue;
    if (e != 0) {
      errno = e;
      break;
    }
    std::memcpy(g_output_temp, path.c_str(),
                (path.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&g_output_fd, fd);
    f->kind = kNamed;
    f->fd = fd;
    f->temp = narrow(path.c_str());
    return true;
  }
  // A folder that is not there is the output's fault, as a shell would
  // name it; one that refuses a new file is the cause.
  if (errno != ENOENT) f->blame = shown;
  return false;
}

bool output_file_finish(OutputFile* f) {
  if (f->kind == kDirect) {
    bool closed = _close(f->fd) == 0;
    f->fd = -1;
    return closed;
  }
  AcquireSRWLockExclusive(&g_output_lock);
  // The console handler may have closed it already: then we are ending.
  if (InterlockedExchange(&g_output_fd, -1) < 0) {
    ReleaseSRWLockExclusive(&g_output_lock);
    errno = EINTR;
    return false;
  }
  std::wstring from = widen(f->temp);
  bool closed = _close(f->fd) == 0;
  f->fd = -1;
  int error = errno;
  bool moved =
      closed && MoveFileExW(from.c_str(), widen(f->target).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    if (closed) error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    DeleteFileW(from.c_str());
  }
  if (moved) InterlockedExchange(&g_result_placed, 1);
  ReleaseSRWLockExclusive(&g_output_lock);
  if (moved) return true;
  errno = error;
  return false;
}

void output_file_discard(OutputFile* f) {
  int error = errno;
  if (f->kind == kDirect) {
    if (f->fd >= 0) _close(f->fd);
  } else if (f->kind == kNamed) {
    std::wstring temp = widen(f->temp);
    AcquireSRWLockExclusive(&g_output_lock);
    if (InterlockedExchange(&g_output_fd, -1) >= 0) {
      _close(f->fd);
      DeleteFileW(temp.c_str());
    }
    ReleaseSRWLockExclusive(&g_output_lock);
  }
  f->fd = -1;
  errno = error;
}
