// The user's locale, the console and the command line on Windows
// (platform.h).
#include <io.h>

#include <string>
#include <vector>

#include "keyed/platform.h"
#include "keyed/win32/utf16.h"
#include "windows_api.h"
#ifdef _MSC_VER
#include <corecrt_startup.h>
#endif

#ifdef __MINGW32__
// The command prompt passes * and ? on as typed; this asks the mingw runtime
// to expand them (MSVC links setargv.obj instead, see keyed/CMakeLists.txt).
extern "C" {
int _dowildcard = -1;
}
#endif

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
