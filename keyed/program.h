// The body of the three programs' main.
#pragma once

struct Output;
struct Reporter;

/// Sets standard output up, runs |run| with the operands, then flushes and
/// closes standard output. Returns the exit status: |run|'s, or 2 after a
/// write error, which is reported unless the reader just left early.
int run_program(const char* program, int argc, char** argv,
                int (*run)(int argc, char** argv, Output* out,
                           const Reporter* r));
