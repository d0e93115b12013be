#include "merge_command.h"

#include "class_outputs.h"
#include "exit_status.h"
#include "merge_job.h"
#include "messages.h"

namespace {

// The status once the merge is done, and its counts where asked for: with
// --exit-code 1 where a line is of a class that says the inputs differ.
int counted_status(const MergeProgram& program, const MergeOptions& options,
                   const MergeRun& run, const ClassOutputs& classes, int status,
                   const Reporter* r) {
  if (status == kExitTrouble) return status;
  if (options.counts) {
    std::vector<std::pair<const char*, uint64_t>> counts;
    for (const auto& [name, index] : program.counted) {
      counts.emplace_back(name, classes.counts[index]);
    }
    if (!write_counts(r, counts)) return kExitTrouble;
  }
  if (!options.exit_code) return status;
  for (int i = 0; i < kClassCount; ++i) {
    if ((run.differing >> i & 1) != 0 && classes.counts[i] > 0) {
      return kExitUsage;
    }
  }
  return status;
}

}  // namespace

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
  ClassOutputs classes;
  class_files_take(&classes, command.options.class_files,
                   command.options.class_options);
  run.job.classes = &classes;
  int status = run_merge_job(run.job, run.path_l, run.path_r, out, r);
  return counted_status(program, command.options, run, classes, status, r);
}
