#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "sort_platform.h"

namespace {

// Paths are UTF-8 here (platform_init_args); Windows names files in UTF-16.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int size = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], n);
  return wide;
}

std::string narrow(const wchar_t* wide) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// The output's temporary file, for the console handler, which runs on a
// thread of its own while the program goes on.
wchar_t g_output_temp[32768];
volatile LONG g_output_fd = -1;

BOOL WINAPI on_console_event(DWORD) {
  LONG fd = InterlockedExchange(&g_output_fd, -1);
  if (fd >= 0) {
    _close(static_cast<int>(fd));
    DeleteFileW(g_output_temp);
  }
  // The default handler then ends the process.
  return FALSE;
}

// A name no other run of ours holds: the process, a count and the time.
std::wstring unique_name(const wchar_t* prefix) {
  static unsigned count = 0;
  wchar_t name[96];
  _snwprintf(name, 96, L"%ls%lu-%u-%llx.tmp", prefix, GetCurrentProcessId(),
             ++count, static_cast<unsigned long long>(GetTickCount64()));
  return name;
}

}  // namespace

// Windows reads: a mapped view cannot be shrunk or closed while the file
// is renamed over, which an in-place sort needs.
bool map_file_range(int, int64_t, size_t, MappedView* view) {
  *view = MappedView();
  return false;
}

void unmap_file_range(MappedView* view) { *view = MappedView(); }

void set_cut_short_message(const std::string&) {}

// One writer, in order: the Windows build writes through its runtime's
// descriptors, which have no positioned write.
int64_t file_write_offset(int) { return -1; }

bool write_file_at(int, const char*, size_t, int64_t) {
  errno = ENOSYS;
  return false;
}

bool set_file_offset(int fd, int64_t offset) {
  return _lseeki64(fd, offset, SEEK_SET) >= 0;
}

void* allocate_pages(size_t size) {
  return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT,
                      PAGE_READWRITE);
}

void free_pages(void* pages, size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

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

uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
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

int create_output_beside(const char* target, std::string* temp_path) {
  std::string folder = ".";
  const char* cut = nullptr;
  for (const char* p = target; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') cut = p;
  }
  if (cut != nullptr)
    folder.assign(target, static_cast<size_t>(cut - target + 1));
  std::wstring dir = widen(folder);
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/' &&
      dir.back() != L':') {
    dir += L'\\';
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = dir + unique_name(L".sidesort-");
    if (path.size() >= 32768) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = -1;
    errno_t e =
        _wsopen_s(&fd, path.c_str(),
                  _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == EEXIST) continue;
    if (e != 0) {
      errno = e;
      return -1;
    }
    std::memcpy(g_output_temp, path.c_str(),
                (path.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&g_output_fd, fd);
    *temp_path = narrow(path.c_str());
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool finish_output(int fd, const std::string& temp_path, const char* target) {
  // The console handler may have closed it already: then we are ending.
  if (InterlockedExchange(&g_output_fd, -1) < 0) {
    errno = EINTR;
    return false;
  }
  std::wstring from = widen(temp_path);
  bool closed = _close(fd) == 0;
  int error = errno;
  if (closed &&
      MoveFileExW(from.c_str(), widen(target).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (closed) error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  DeleteFileW(from.c_str());
  errno = error;
  return false;
}

void discard_output(int fd, const std::string& temp_path) {
  if (InterlockedExchange(&g_output_fd, -1) < 0) return;
  _close(fd);
  DeleteFileW(widen(temp_path).c_str());
}

void remove_temporaries_on_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
