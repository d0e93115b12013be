// UTF-8 to and from UTF-16 (utf16.h).
#include "keyed/win32/utf16.h"

#include "windows_api.h"

// Paths are UTF-8 here (see platform_init_args); Windows names files in
// UTF-16.
std::wstring widen(const char* utf8, size_t size) {
  if (size == 0) return std::wstring();
  // Given a size and not -1, the call counts no terminator, so n is exactly the length of the
  // result.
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
  // With -1 the count includes the terminator: 1 means empty text, 0 a failure, and both come back
  // empty.
  if (n <= 1) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
  // Cuts off the terminator written above: "ab" gives n = 3 and keeps 2.
  utf8.resize(static_cast<size_t>(n - 1));
  return utf8;
}
