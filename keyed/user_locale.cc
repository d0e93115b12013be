// The user's locale told by the names of its categories: the same rule on
// every system (user_locale.h).
#include "user_locale.h"

#include <cstring>
#include <string>

// Judged by the names, not by the locale itself, so that it holds where the
// locale is not installed.
UserLocale locale_from_names(const char* messages, const char* ctype) {
  // "ja_JP.UTF-8", "ja_JP.utf8", "ja_JP.Shift_JIS@x": case, '-' and '_'
  // aside.
  std::string codeset;
  const char* dot = ctype != nullptr ? std::strchr(ctype, '.') : nullptr;
  for (const char* c = dot != nullptr ? dot + 1 : ""; *c != '\0' && *c != '@';
       ++c) {
    if (*c == '-' || *c == '_') continue;
    codeset += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  }
  UserLocale locale;
  locale.shift_jis = codeset == "sjis" || codeset == "shiftjis" ||
                     codeset == "cp932" || codeset == "windows31j" ||
                     codeset == "mskanji";
  // A name without a codeset ("ja_JP", "C") is taken for UTF-8, which
  // nearly every system uses now. On any other codeset (EUC-JP) Japanese
  // in UTF-8 or Shift_JIS would show garbled, English would not.
  bool shown = locale.shift_jis || codeset.empty() || codeset == "utf8";
  locale.japanese = shown && messages != nullptr &&
                    std::strcspn(messages, "_.@") == 2 &&
                    std::strncmp(messages, "ja", 2) == 0;
  return locale;
}
