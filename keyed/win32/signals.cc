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
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

wchar_t g_output_temp[32768];
volatile LONG g_output_fd = -1;
SRWLOCK g_output_lock = SRWLOCK_INIT;
volatile LONG g_result_placed = 0;
volatile LONG g_writes_at_under_way = 0;
volatile LONG g_writes_at_stopped = 0;
LiveView g_view = {nullptr, nullptr, nullptr, 0};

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

// The message of a mapped input cut short, made before it is needed.
char g_cut_short[8192];
volatile LONG g_cut_short_size = 0;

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

}  // namespace

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (!cut_short_in_view(info->ExceptionRecord))
    return EXCEPTION_CONTINUE_SEARCH;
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
  LONG size = g_cut_short_size;
  if (size > 0) platform_write_text(2, g_cut_short, static_cast<size_t>(size));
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
