#include "help.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "exit_status.h"
#include "output.h"
#include "platform.h"

#ifndef _WIN32
#include <langinfo.h>
#include <strings.h>

#include <clocale>
#endif

#ifndef SIDECMP_VERSION
#define SIDECMP_VERSION "unknown"
#endif

namespace {

#ifndef _WIN32
// Only a person reads a terminal, and the locale says what it shows.
bool terminal_reads_utf8(int fd) {
  if (!platform_is_terminal(fd)) return false;
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}
#endif

}  // namespace

// The help always goes to standard output, whatever |out| writes to.
int print_help(Output* out, void (*print_lines)(Output* out, bool utf8)) {
#ifdef _WIN32
  // A console shows wide characters whatever its code page.
  if (platform_is_terminal(1)) {
    std::string text;
    Output lines;
    output_open(&lines, string_sink(&text), false);
    print_lines(&lines, true);
    output_close(&lines);
    if (output_flush(out) &&
        !platform_write_text(1, text.data(), text.size())) {
      out->failed = true;
      out->error = errno;
    }
    return kExitUsage;
  }
  print_lines(out, false);
#else
  print_lines(out, terminal_reads_utf8(1));
#endif
  return kExitUsage;
}

bool is_version_request(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int print_version(Output* out, const char* program) {
  emit_line(out, program, " ", SIDECMP_VERSION);
  return kExitOk;
}
