// The command line of a merge, read the same way by both merges:
// --version, --help, the options (operands.h), then operands that go by
// position alone, with the help in place of a run when too few are given.
#pragma once

#include <utility>
#include <vector>

#include "help.h"
#include "merge_loop.h"
#include "operands.h"

struct Output;
struct Reporter;

/// A merge's command line once its options are read.
struct MergeCommand {
  MergeOptions options;
  /// The operands, counted and indexed as argc and argv count and index
  /// them without the options: operand[1] is the first, operand[count - 1]
  /// the last.
  char** operand = nullptr;
  int count = 0;
};

/// What a merge's operands ask for: the job, and the paths of its inputs.
struct MergeRun {
  MergeJob job;
  const char* path_l = nullptr;
  const char* path_r = nullptr;
  /// The classes (a bit each) whose lines make --exit-code end with 1.
  unsigned differing = 0;
};

/// What sets one merge apart on its command line.
struct MergeProgram {
  /// The usage, which too few operands print alone, and the options, which
  /// follow it when the help is asked for.
  HelpLines usage = nullptr;
  HelpLines options = nullptr;
  /// Whether -x/--exclude is an option (sidecmp) or an operand.
  bool exclude = false;
  /// Fewer operands print the usage and end with status 1.
  int fewest_operands = 0;
  /// Reads the operands, warning through |r| of numbers read leniently.
  void (*read_operands)(const MergeCommand& command, const Reporter* r,
                        MergeRun* run) = nullptr;
  /// The help's usage line, which follows a message of operands in the
  /// wrong shape.
  const char* usage_line = "";
  /// False, with a message through |r|, where the operands fit a shape
  /// other than the program's, so that reading them by position would only
  /// lead to messages about the misreading.
  bool (*in_shape)(const MergeCommand& command, const Reporter* r) = nullptr;
  /// The classes as --counts names them, in its order, with their places
  /// in ClassOutputs.
  std::vector<std::pair<const char*, int>> counted;
  /// The merge of the opened inputs that sorts them first, for --sort
  /// (MergeJob::merge_opened).
  int (*sorted)(const MergeJob& job, const InputFile& left,
                const InputFile& right, Output* out, const Reporter* r,
                ParallelStats* stats) = nullptr;
};

/// Whether atoi would find a number in |text| at all: blanks, a sign, then
/// a digit. "x" is read as 0 all the same, but it is no number.
bool holds_number(const char* text);

/// Reads the command line as |program| takes it and runs the merge it asks
/// for, or prints the help or the version. Returns the exit status.
int run_merge_command_line(const MergeProgram& program, int argc, char** argv,
                           Output* out, const Reporter* r);
