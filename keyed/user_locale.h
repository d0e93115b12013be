// What the messages and the help text need to know of the user's locale,
// and how the names of a POSIX locale tell it. The platform layer asks
// the system (platform_user_locale in platform.h).
#pragma once

/// What the help text needs to know of the user's locale.
struct UserLocale {
  /// The user reads Japanese.
  bool japanese = false;
  /// Text outside a Windows console is Shift_JIS rather than UTF-8.
  bool shift_jis = false;
};

/// What the names of the locales of messages and of character types say
/// (POSIX builds): Japanese when the language part of |messages| is exactly
/// "ja" and the codeset of |ctype| is UTF-8, Shift_JIS or not named;
/// Shift_JIS by the codeset of |ctype| alone. Either may be null.
UserLocale locale_from_names(const char* messages, const char* ctype);
