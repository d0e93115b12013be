// What removes the output's temporary file on Windows (platform_temp.h):
// the console's Ctrl-C and close, and the in-page error of a mapped input
// cut short.
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "keyed/platform.h"
#include "keyed/platform_temp.h"
#include "keyed/win32/signal_state.h"
#include "windows_api.h"

wchar_t g_output_temp[32768];
volatile LONG g_output_fd = -1;
SRWLOCK g_output_lock = SRWLOCK_INIT;
volatile LONG g_result_placed = 0;
volatile LONG g_writes_at_under_way = 0;
volatile LONG g_writes_at_stopped = 0;

namespace {

// Returns once the output's temporary file is gone, whoever removes it.
void remove_output_temp() {
  AcquireSRWLockExclusive(&g_output_lock);
  LONG fd = InterlockedExchange(&g_output_fd, -1);
  if (fd >= 0) {
    _close(static_cast<int>(fd));
    DeleteFileW(g_output_temp);
  }
  ReleaseSRWLockExclusive(&g_output_lock);
}

BOOL WINAPI on_console_event(DWORD event) {
  remove_output_temp();
  if (g_result_placed) {
    // Ctrl-C is ours to let pass; after a close the system ends us anyway.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    ExitProcess(0);
  }
  // The default handler then ends the process.
  return FALSE;
}

// Where standard output at an offset is cut back to, and its descriptor.
volatile LONG g_start_fd = -1;
volatile int64_t g_start_at = 0;

void cut_to_start() {
  int fd = static_cast<int>(g_start_fd);
  if (fd >= 0 && platform_truncate(fd, g_start_at)) {
    platform_seek(fd, g_start_at);
  }
}

// Set by the first thread that meets a cut input.
volatile LONG g_ending = 0;

// The inputs that may be mapped, each with the message that names it,
// made before it is needed (the handler formats nothing); and the views
// mapped now. Two sorts may map their inputs at once (a merge's --sort),
// each fault of a thread of either is matched to its own file. Both
// tables are changed under the lock and read under it shared, by the
// handler too, which runs on the faulting thread: none holds the lock
// while it touches a view's bytes. A message stays as it is while its
// file is mapped.
struct CutMessage {
  bool used;
  int fd;
  size_t size;
  char text[8192];
};
struct LiveView {
  const char* begin;  // null: free
  // The end of its last page, where the view ends.
  const char* end;
  HANDLE file;
  // Where the view ends in the file.
  int64_t file_end;
  int fd;
};
constexpr int kMessages = 8;
constexpr int kViews = 64;
CutMessage g_messages[kMessages] = {};
LiveView g_views[kViews] = {};
SRWLOCK g_inputs_lock = SRWLOCK_INIT;

// The slot of |fd|'s message, or (|used| false) a free one, or null;
// under the lock.
CutMessage* message_of(int fd, bool used = true) {
  for (CutMessage& m : g_messages) {
    if (m.used == used && (!used || m.fd == fd)) return &m;
  }
  return nullptr;
}

// The message of the input whose view holds the fault, where the fault is
// that file cut short while mapped (on a network share or a removed disk;
// under Wine, by any Linux program): the file is now shorter than the
// view. Null for any other fault.
const CutMessage* cut_short_in_view(const EXCEPTION_RECORD* e) {
  DWORD code = e->ExceptionCode;
  if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
      e->NumberParameters < 2) {
    return nullptr;
  }
  const char* address =
      reinterpret_cast<const char*>(e->ExceptionInformation[1]);
  LiveView view = {};
  const CutMessage* message = nullptr;
  AcquireSRWLockShared(&g_inputs_lock);
  for (const LiveView& v : g_views) {
    if (v.begin != nullptr && address >= v.begin && address < v.end) {
      view = v;
      message = message_of(v.fd);
      break;
    }
  }
  ReleaseSRWLockShared(&g_inputs_lock);
  LARGE_INTEGER size;
  if (message == nullptr || !GetFileSizeEx(view.file, &size)) return nullptr;
  return size.QuadPart < view.file_end ? message : nullptr;
}

}  // namespace

bool note_view(int fd, HANDLE file, const char* begin, const char* end,
               int64_t file_end) {
  // A fault past the end, within the last page, is the view's too.
  uintptr_t last = (reinterpret_cast<uintptr_t>(end) + 4095) & ~uintptr_t{4095};
  LiveView* free = nullptr;
  AcquireSRWLockExclusive(&g_inputs_lock);
  for (LiveView& v : g_views) {
    if (v.begin == nullptr && message_of(fd) != nullptr) {
      free = &v;
      break;
    }
  }
  if (free != nullptr) {
    *free = {begin, reinterpret_cast<const char*>(last), file, file_end, fd};
  }
  ReleaseSRWLockExclusive(&g_inputs_lock);
  return free != nullptr;
}

void forget_view(const char* begin) {
  AcquireSRWLockExclusive(&g_inputs_lock);
  for (LiveView& v : g_views) {
    if (v.begin == begin) v = LiveView();
  }
  ReleaseSRWLockExclusive(&g_inputs_lock);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  const CutMessage* message = cut_short_in_view(info->ExceptionRecord);
  if (message == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  // Every thread that reads the cut part of the view meets it, several at
  // once: the first ends the run, once, and the others wait for the end.
  // Had they gone on, one could end the process before the first had
  // removed the file, and each would say why.
  if (InterlockedExchange(&g_ending, 1) != 0) {
    for (;;) Sleep(INFINITE);
  }
  // The output's temporary file goes, as on a Ctrl-C.
  remove_output_temp();
  // The other threads' parts stop before the cut, and those under way end.
  InterlockedExchange(&g_writes_at_stopped, 1);
  for (int wait = 0;
       InterlockedCompareExchange(&g_writes_at_under_way, 0, 0) > 0 &&
       wait < 1000;
       ++wait) {
    Sleep(1);
  }
  cut_to_start();
  platform_write_text(2, message->text, message->size);
  TerminateProcess(GetCurrentProcess(), 2);
  return EXCEPTION_CONTINUE_SEARCH;
}

void set_output_start(int fd, int64_t offset) {
  g_start_at = offset;
  InterlockedExchange(&g_start_fd, fd);
}

void cut_output_to_start() { cut_to_start(); }

// The same message as on Linux where a mapped input is cut short: Windows
// raises an in-page error for a page that is gone (Wine, for SIGBUS), which
// a vectored handler turns into the message and status 2.
void set_cut_short_message(int fd, const std::string& message) {
  if (fd < 0) return;
  AcquireSRWLockExclusive(&g_inputs_lock);
  CutMessage* m = message_of(fd);
  if (m == nullptr && !message.empty()) m = message_of(fd, false);
  if (m != nullptr) {
    m->size = message.size() < sizeof m->text ? message.size() : sizeof m->text;
    std::memcpy(m->text, message.data(), m->size);
    m->fd = fd;
    m->used = !message.empty();
  }
  ReleaseSRWLockExclusive(&g_inputs_lock);
}

void remove_temporaries_on_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
