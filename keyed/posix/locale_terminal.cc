// The user's locale, terminals and the command line on POSIX systems
// (platform.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "keyed/platform.h"

void platform_init_args(int*, char***) {}

bool platform_is_terminal(int fd) { return isatty(fd) != 0; }

bool platform_same_terminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

namespace {

// The locale a category takes, as setlocale would pick it, by name alone.
const char* locale_name(const char* category) {
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

}  // namespace

UserLocale platform_user_locale() {
  return locale_from_names(locale_name("LC_MESSAGES"), locale_name("LC_CTYPE"));
}

bool platform_utf8_to_ansi(const char*, std::string*) { return false; }
