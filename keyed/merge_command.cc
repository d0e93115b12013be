#include "merge_command.h"

#include "exit_status.h"
#include "merge_job.h"
#include "messages.h"

int run_merge_command_line(const MergeProgram& program, int argc, char** argv,
                           Output* out, const Reporter* r) {
  if (is_version_request(argc, argv)) return print_version(out, r->program);
  if (is_help_request(argc, argv)) {
    return print_help(out, program.usage, true, r, program.options);
  }
  MergeCommand command;
  int first =
      read_merge_options(argc, argv, program.exclude, &command.options, r);
  if (first < 0) return kExitTrouble;
  command.operand = argv + (first - 1);
  command.count = argc - (first - 1);
  if (command.count - 1 < program.fewest_operands) {
    return print_help(out, program.usage, false, r);
  }
  MergeRun run;
  program.read_operands(command, r, &run);
  run.job.frame_l = command.options.frame_l;
  run.job.frame_r = command.options.frame_r;
  return run_merge_job(run.job, run.path_l, run.path_r, out, r);
}
