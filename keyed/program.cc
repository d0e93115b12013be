#include "program.h"

#include <errno.h>

#include <cstring>
#include <new>

#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "platform.h"

int run_program(const char* program, int argc, char** argv,
                int (*run)(int argc, char** argv, Output* out,
                           const Reporter* r)) {
  platform_init_stdout();
  platform_init_args(&argc, &argv);
  Output out;
  Reporter r;
  r.program = program;
  r.err = text_sink(2);
  reporter_set_language(&r, platform_user_locale(), platform_is_terminal(2));
  if (!output_open(&out, fd_sink(1), platform_is_terminal(1))) {
    char words[256];
    report(&r, MessageId::kSystemError,
           system_error_text(&r, ENOMEM, words, sizeof words));
    return kExitTrouble;
  }
  r.out = &out;
  int status;
  try {
    status = run(argc, argv, &out, &r);
  } catch (const std::bad_alloc&) {
    // What was printed stays printed.
    char words[256];
    report(&r, MessageId::kSystemError,
           system_error_text(&r, ENOMEM, words, sizeof words));
    status = kExitTrouble;
  }
  if (output_close(&out)) return status;
  r.out = nullptr;
  // The class files were written in full: the reader's leaving ends the
  // run as it ends any other, unless they failed, which was reported.
  if (reader_left_others_go_on(&out)) {
    if (status == kExitTrouble) return status;
    // Returns only where the parent blocked SIGPIPE: a write error then.
    platform_end_by_broken_pipe();
  }
  if (!(out.error == EPIPE && kBrokenPipeIsQuiet)) {
    char words[256];
    report(&r, MessageId::kWriteError,
           system_error_text(&r, out.error, words, sizeof words));
  }
  return kExitTrouble;
}
