#include "merge_command.h"

#include <cstring>

#include "class_outputs.h"
#include "exit_status.h"
#include "input_file.h"
#include "keys.h"
#include "merge_job.h"
#include "messages.h"
#include "platform_temp.h"

bool holds_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '-' || *p == '+') ++p;
  return *p >= '0' && *p <= '9';
}

namespace {

// "-x", "--header=1": what no number or file name of these programs is
// written as. "-" (a file name) and "-5" are none.
bool looks_like_option(const char* text) {
  if (text[0] != '-') return false;
  char c = text[1] == '-' ? text[2] : text[1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "-q", "--sort", "--width=3": an option's own form, which a file's name
// seldom has ("-old.txt" has not).
bool bare_option(const char* text) {
  if (text[1] != '-') return text[2] == '\0';
  const char* c = text + 2;
  while ((*c >= 'a' && *c <= 'z') || (*c == '-' && c > text + 2)) ++c;
  return c > text + 2 && (*c == '\0' || *c == '=');
}

// An option among the operands, where the reader took it for one: one the
// program has goes before them; one it lacks, given first or in an
// option's own form, is unknown. After "--" every operand is one as
// written.
bool options_in_place(const MergeProgram& program, const MergeCommand& command,
                      bool ended, const Reporter* r) {
  if (ended) return true;
  for (int i = 1; i < command.count; ++i) {
    const char* text = command.operand[i];
    if (!looks_like_option(text)) continue;
    if (is_merge_option(text, program.exclude)) {
      report_option_fault(r, MessageId::kOptionAfterOperands, text);
      return false;
    }
    if (i == 1 || bare_option(text)) {
      report_option_fault(r, MessageId::kUnknownOption, text);
      return false;
    }
  }
  return true;
}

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

// Runs the merge |run| asks for, with the class files and counts asked
// for: on |left| and |right| where they are open already, else on its
// paths.
int run_read(const MergeProgram& program, const MergeCommand& command,
             MergeRun* run, const InputFile* left, const InputFile* right,
             Output* out, const Reporter* r) {
  run->job.frame_l = command.options.frame_l;
  run->job.frame_r = command.options.frame_r;
  if (command.options.sort) {
    // A mapped input cut short while it is sorted is told, not a crash.
    remove_temporaries_on_signals();
    run->job.merge_opened = program.sorted;
    run->job.sort_budget = command.options.sort_budget;
    if (command.options.sort_folder != nullptr) {
      run->job.sort_folder = command.options.sort_folder;
    }
  }
  ClassOutputs classes;
  class_files_take(&classes, command.options.class_files,
                   command.options.class_options);
  run->job.classes = &classes;
  int status = left != nullptr
                   ? run_opened_job(run->job, *left, *right, out, r)
                   : run_merge_job(run->job, run->path_l, run->path_r, out, r);
  return counted_status(program, command.options, *run, classes, status, r);
}

// Operands that fit another shape. Where the inputs they name by position
// open, the run goes as they say, as it always did; where one does not,
// the shape is the fault, and its message and the usage line stand in
// place of those the misreading would lead to.
int run_misshapen(const MergeProgram& program, const MergeCommand& command,
                  bool ended, Output* out, const Reporter* r) {
  Reporter quiet = *r;
  bool noted = false;
  quiet.noted = &noted;
  MergeRun run;
  program.read_operands(command, &quiet, &run);
  InputFile left, right;
  bool opened_l =
      input_open(&left, run.path_l, key_extent(run.job.fields_l), &quiet);
  bool opened_r =
      input_open(&right, run.path_r, key_extent(run.job.fields_r), &quiet);
  int status = kExitTrouble;
  if (opened_l && opened_r) {
    program.read_operands(command, r, &run);
    status = run_read(program, command, &run, &left, &right, out, r);
  } else {
    if (options_in_place(program, command, ended, r)) {
      program.in_shape(command, r);
    }
    report(r, MessageId::kUsageLine, program.usage_line);
  }
  input_close(&left);
  input_close(&right);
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
    int status = print_help(out, program.usage, false, r);
    // 1 says "differences" with --exit-code: a command short of operands
    // is trouble there.
    return command.options.exit_code ? kExitTrouble : status;
  }
  bool ended = std::strcmp(argv[first - 1], "--") == 0;
  Reporter quiet = *r;
  bool noted = false;
  quiet.noted = &noted;
  if (!options_in_place(program, command, ended, &quiet) ||
      (program.in_shape != nullptr && !program.in_shape(command, &quiet))) {
    return run_misshapen(program, command, ended, out, r);
  }
  MergeRun run;
  program.read_operands(command, r, &run);
  return run_read(program, command, &run, nullptr, nullptr, out, r);
}
