// The platform layer on Windows (platform.h, platform_memory.h,
// platform_temp.h), over the C runtime's descriptors and the handles
// behind them.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_memory.h"
#include "platform_temp.h"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
#ifdef _MSC_VER
#include <corecrt_startup.h>
#endif

namespace {

// The runtime counts bytes in an unsigned int, ReadFile and WriteFile in a
// DWORD.
constexpr size_t kMaxChunk = size_t{1} << 30;

size_t clamp_chunk(size_t size) { return size > kMaxChunk ? kMaxChunk : size; }

}  // namespace

#ifdef __MINGW32__
// The command prompt passes * and ? on as typed; this asks the mingw runtime
// to expand them (MSVC links setargv.obj instead, see keyed/CMakeLists.txt).
extern "C" {
int _dowildcard = -1;
}
#endif

namespace {

// Paths are UTF-8 here (see platform_init_args); Windows names files in
// UTF-16.
std::wstring widen(const char* utf8, size_t size) {
  if (size == 0) return std::wstring();
  int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), &wide[0], n);
  }
  return wide;
}

std::wstring widen(const std::string& utf8) {
  return widen(utf8.data(), utf8.size());
}

std::string narrow(const wchar_t* wide) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(n - 1));
  return utf8;
}

}  // namespace

#ifndef _MSC_VER
// The runtime's own start-up call, as mingw's wmain start-up makes it: the
// wide command line split, with wildcards expanded when asked to.
struct WideStartupInfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, WideStartupInfo* info);
#endif

// The narrow command line has already lost every character outside the
// ANSI code page (as '?', which then even acts as a wildcard).
void platform_init_args(int* argc, char*** argv) {
  int wide_argc = 0;
  wchar_t** wide_argv = nullptr;
#ifdef _MSC_VER
  if (_configure_wide_argv(_crt_argv_expanded_arguments) != 0) return;
  wide_argc = __argc;
  wide_argv = __wargv;
#else
  wchar_t** env = nullptr;
  WideStartupInfo info = {0};
  if (__wgetmainargs(&wide_argc, &wide_argv, &env, _dowildcard, &info) != 0) {
    return;
  }
#endif
  if (wide_argv == nullptr || wide_argc < 1) return;
  // Kept for the whole run: the operands point into them.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args.clear();
  for (int i = 0; i < wide_argc; ++i) args.push_back(narrow(wide_argv[i]));
  pointers.clear();
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  *argc = wide_argc;
  *argv = pointers.data();
}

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

}  // namespace

// WriteFile itself, as the runtime's _write takes a short write to a pipe
// for a failure and calls a pipe whose reader has left "Invalid argument".
bool platform_write_all(int fd, const char* buf, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, buf, static_cast<DWORD>(clamp_chunk(size)), &written,
                   nullptr)) {
      errno = errno_of_write_error(GetLastError());
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    buf += written;
    size -= written;
  }
  return true;
}

namespace {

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
  return static_cast<int64_t>(at.QuadPart);
}

// Through the handle, as the runtime's descriptors have no positioned
// write. Each such write moves the handle's file pointer too: whoever
// writes plainly after must set it first (platform_seek).
bool platform_write_all_at(int fd, const char* buf, size_t size,
                           int64_t offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, buf, static_cast<DWORD>(clamp_chunk(size)), &written,
                   &at) &&
        (GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(handle, &at, &written, TRUE))) {
      errno = errno_of_write_error(GetLastError());
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    buf += written;
    size -= written;
    offset += written;
  }
  return true;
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

int platform_processor_count() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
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

// The runtime's heap gives freed memory back by itself.
void platform_release_free_memory() {}

// A joined thread is kept, parked, for the next start: a new thread costs
// far more than a wake-up there (Wine clears a MiB of its stack and asks its
// server several times), and the merges start threads for every fan-out.
// At most as many are kept as ever ran at once.
struct PlatformThread {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  bool running = false;
  PlatformThread* next_idle = nullptr;
};

namespace {

SRWLOCK g_idle_lock = SRWLOCK_INIT;
PlatformThread* g_idle = nullptr;

DWORD WINAPI run_parked(void* self) {
  PlatformThread* t = static_cast<PlatformThread*>(self);
  AcquireSRWLockExclusive(&t->lock);
  for (;;) {
    while (!t->running) {
      SleepConditionVariableSRW(&t->changed, &t->lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&t->lock);
    t->body(t->arg);
    AcquireSRWLockExclusive(&t->lock);
    t->running = false;
    WakeAllConditionVariable(&t->changed);
  }
}

}  // namespace

PlatformThread* platform_thread_start(void (*body)(void*), void* arg) {
  AcquireSRWLockExclusive(&g_idle_lock);
  PlatformThread* t = g_idle;
  if (t != nullptr) g_idle = t->next_idle;
  ReleaseSRWLockExclusive(&g_idle_lock);
  if (t == nullptr) {
    t = new (std::nothrow) PlatformThread;
    if (t == nullptr) return nullptr;
    HANDLE handle = CreateThread(nullptr, 0, run_parked, t, 0, nullptr);
    if (handle == nullptr) {
      delete t;
      return nullptr;
    }
    CloseHandle(handle);
  }
  AcquireSRWLockExclusive(&t->lock);
  t->body = body;
  t->arg = arg;
  t->running = true;
  WakeAllConditionVariable(&t->changed);
  ReleaseSRWLockExclusive(&t->lock);
  return t;
}

void platform_thread_join(PlatformThread* t) {
  AcquireSRWLockExclusive(&t->lock);
  while (t->running) {
    SleepConditionVariableSRW(&t->changed, &t->lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&t->lock);
  AcquireSRWLockExclusive(&g_idle_lock);
  t->next_idle = g_idle;
  g_idle = t;
  ReleaseSRWLockExclusive(&g_idle_lock);
}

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

// _isatty is true for every character device, NUL too; only a console
// needs a flush per line.
bool platform_is_terminal(int fd) {
  DWORD mode;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool platform_same_terminal(int a, int b) {
  return platform_is_terminal(a) && platform_is_terminal(b);
}

UserLocale platform_user_locale() {
  UserLocale locale;
  locale.japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  locale.shift_jis = GetACP() == 932;
  return locale;
}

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

bool platform_utf8_to_ansi(const char* utf8, std::string* ansi) {
  int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], wide_size);
  int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return false;
  ansi->assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &(*ansi)[0], size, nullptr,
                      nullptr);
  ansi->resize(static_cast<size_t>(size - 1));
  return true;
}

// Memory beyond the heap (platform_memory.h).

namespace {

// The one view of an input that may be mapped at a time, for the handler of
// in-page errors, which runs on the faulting thread.
struct LiveView {
  const char* volatile begin;
  const char* volatile end;
  volatile HANDLE file;
  /// Where the view ends in the file.
  volatile int64_t file_end;
};
LiveView g_view = {nullptr, nullptr, nullptr, 0};

bool cut_short_in_view(const EXCEPTION_RECORD* e);
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info);

// Faults the pages of [p, p + size) in with one call, where the system
// lets us lock them (Wine as root: mlock); a fault a page costs far more.
// Elsewhere the lock fails at once and the pages come a fault at a time.
void populate(const void* p, size_t size) {
  void* pages = const_cast<void*>(p);
  if (VirtualLock(pages, size)) VirtualUnlock(pages, size);
}

}  // namespace

// Read-only, so that its handle may close at once: the view alone holds
// the file, until it is unmapped, and then the file may be renamed over.
bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view) {
  *view = MappedView();
  if (size == 0) return true;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      g_view.begin != nullptr) {
    return false;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint64_t at = static_cast<uint64_t>(offset);
  uint64_t aligned = at - at % system.dwAllocationGranularity;
  size_t skip = static_cast<size_t>(at - aligned);
  uint64_t end = at + size;
  // No larger than the file: a file cut short since fails here.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY,
                                      static_cast<DWORD>(end >> 32),
                                      static_cast<DWORD>(end), nullptr);
  if (mapping == nullptr) return false;
  void* base =
      MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                    static_cast<DWORD>(aligned), size + skip);
  CloseHandle(mapping);
  if (base == nullptr) return false;
  // Wine maps a file cut short before as zeros past its end: read instead,
  // which tells.
  LARGE_INTEGER now;
  if (!GetFileSizeEx(file, &now) || now.QuadPart < static_cast<int64_t>(end)) {
    UnmapViewOfFile(base);
    return false;
  }
  static PVOID handler = AddVectoredExceptionHandler(1, on_exception);
  (void)handler;
  populate(base, size + skip);
  view->base = base;
  view->base_size = size + skip;
  view->data = static_cast<const char*>(base) + skip;
  view->size = size;
  g_view.file = file;
  g_view.file_end = static_cast<int64_t>(end);
  g_view.end = view->data + size;
  g_view.begin = static_cast<const char*>(base);
  return true;
}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) {
    g_view.begin = nullptr;
    g_view.end = nullptr;
    UnmapViewOfFile(view->base);
  }
  *view = MappedView();
}

void* allocate_pages(size_t size) {
  void* pages = VirtualAlloc(nullptr, size == 0 ? 1 : size,
                             MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages != nullptr) populate(pages, size);
  return pages;
}

void free_pages(void* pages, size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

// Temporary files and what removes them (platform_temp.h).

namespace {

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

bool platform_truncate(int fd, int64_t size) {
  return _chsize_s(fd, size) == 0;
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

bool output_file_open(OutputFile* f, const char* target) {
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
  // The console handler may have closed it already: then we are ending.
  if (InterlockedExchange(&g_output_fd, -1) < 0) {
    errno = EINTR;
    return false;
  }
  std::wstring from = widen(f->temp);
  bool closed = _close(f->fd) == 0;
  f->fd = -1;
  int error = errno;
  if (closed &&
      MoveFileExW(from.c_str(), widen(f->target).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (closed) error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  DeleteFileW(from.c_str());
  errno = error;
  return false;
}

void output_file_discard(OutputFile* f) {
  int error = errno;
  if (f->kind == kDirect) {
    if (f->fd >= 0) _close(f->fd);
  } else if (f->kind == kNamed && InterlockedExchange(&g_output_fd, -1) >= 0) {
    _close(f->fd);
    DeleteFileW(widen(f->temp).c_str());
  }
  f->fd = -1;
  errno = error;
}

namespace {

// The message of a mapped input cut short, made before it is needed.
char g_cut_short[8192];
volatile LONG g_cut_short_size = 0;
// Set by the first thread that meets the cut: threads that read the view
// side by side meet it together, and one message is enough.
volatile LONG g_cut_short_told = 0;

// A fault in our view of a file now shorter than the view: the file was cut
// short while mapped (on a network share or a removed disk; under Wine, by
// any Linux program).
bool cut_short_in_view(const EXCEPTION_RECORD* e) {
  DWORD code = e->ExceptionCode;
  if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
      e->NumberParameters < 2) {
    return false;
  }
  const char* address =
      reinterpret_cast<const char*>(e->ExceptionInformation[1]);
  const char* begin = g_view.begin;
  // Past the end, within its last page.
  const char* end = g_view.end + 4096;
  LARGE_INTEGER size;
  if (begin == nullptr || address < begin || address >= end ||
      !GetFileSizeEx(g_view.file, &size)) {
    return false;
  }
  return size.QuadPart < g_view.file_end;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (!cut_short_in_view(info->ExceptionRecord))
    return EXCEPTION_CONTINUE_SEARCH;
  // Another thread tells it and ends the process.
  if (InterlockedExchange(&g_cut_short_told, 1) != 0) Sleep(INFINITE);
  // The output's temporary file goes, as on a Ctrl-C.
  on_console_event(CTRL_C_EVENT);
  LONG size = g_cut_short_size;
  if (size > 0) platform_write_text(2, g_cut_short, static_cast<size_t>(size));
  TerminateProcess(GetCurrentProcess(), 2);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The same message as on Linux where a mapped input is cut short: Windows
// raises an in-page error for a page that is gone (Wine, for SIGBUS), which
// a vectored handler turns into the message and status 2.
void set_cut_short_message(const std::string& message) {
  g_cut_short_size = 0;
  size_t size =
      message.size() < sizeof g_cut_short ? message.size() : sizeof g_cut_short;
  std::memcpy(g_cut_short, message.data(), size);
  InterlockedExchange(&g_cut_short_size, static_cast<LONG>(size));
}

void remove_temporaries_on_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
