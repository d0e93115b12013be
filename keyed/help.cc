#include "help.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "byte_io.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "platform.h"

#ifndef SIDECMP_VERSION
#define SIDECMP_VERSION "unknown"
#endif

bool is_help_request(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                       std::strcmp(argv[1], "-h") == 0);
}

// The help always goes to standard output, whatever |out| writes to.
int print_help(Output* out, HelpLines lines, bool asked, const Reporter* r) {
  int status = asked ? kExitOk : kExitUsage;
  bool terminal = platform_is_terminal(1);
  HelpText text = choose_help_text(asked, terminal, platform_user_locale());
  // A Windows console shows wide characters whatever its code page.
  if (kPlatformWindows && terminal) {
    std::string utf8;
    Output wide;
    output_open(&wide, string_sink(&utf8), false);
    lines(&wide, text == HelpText::kEnglish ? text : HelpText::kUtf8);
    output_close(&wide);
    if (output_flush(out) &&
        !platform_write_text(1, utf8.data(), utf8.size())) {
      out->failed = true;
      out->error = errno;
    }
    return status;
  }
  lines(out, text);
  if (!asked && !terminal && platform_is_terminal(2)) {
    report_help_on_stdout(r);
  }
  return status;
}

bool is_version_request(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int print_version(Output* out, const char* program) {
  emit_line(out, program, " ", SIDECMP_VERSION);
  return kExitOk;
}
