#include "program.h"

#include <errno.h>

#include <cstring>

#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "platform.h"

int run_program(const char* program, int argc, char** argv,
                int (*run)(int argc, char** argv, Output* out,
                           const Reporter* r)) {
  platform_init_stdout();
  Output out;
  output_open(&out, fd_sink(1), platform_is_terminal(1));
  Reporter r;
  r.program = program;
  r.out = &out;
  r.err = fd_sink(2);
  int status = run(argc, argv, &out, &r);
  if (output_close(&out)) return status;
  if (out.error != EPIPE) {
    report(&r, "write error: %s", std::strerror(out.error));
  }
  return kExitTrouble;
}
