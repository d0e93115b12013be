// The files a merge writes its classes of lines to, one a class, beside
// standard output, in the same pass; and the count of each class, for
// --counts and --exit-code. sidecmp's classes are left only, right only,
// same and different; sidepick's absent and present.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "output.h"

struct InputFile;
struct Reporter;

inline constexpr int kClassCount = 4;

struct ClassOutputs {
  /// The file each class goes to, or null; and the option that named it
  /// ("--same"), for messages.
  const char* paths[kClassCount] = {};
  const char* options[kClassCount] = {};
  int fds[kClassCount] = {-1, -1, -1, -1};
  /// Whether this run made the file, so that a refusal removes it.
  bool made[kClassCount] = {};
  Output outs[kClassCount];
  /// The lines of each class the merge handed out; header and trailer
  /// lines are of none.
  uint64_t counts[kClassCount] = {};
};

/// Whether any class has a file of its own.
bool class_files_named(const ClassOutputs* c);

/// Opens the class files, once both inputs are open and before anything is
/// read: refuses one that is an input or standard input, one named for two
/// classes, one that is where standard error goes and, where
/// |stdout_carries| a class, one that is where standard output goes (the
/// null device may be named any number of times); only then cuts each to
/// nothing. False, reported, with the files it made removed, where any
/// fails. From then on a reader that leaves a pipe is a write error.
bool class_files_open(ClassOutputs* c, const InputFile& left,
                      const InputFile& right, bool stdout_carries,
                      const Reporter* r);

/// Writes what is buffered and closes every class file. False where a
/// write failed, reported with the file's name.
bool class_files_close(ClassOutputs* c, const Reporter* r);

/// Takes the files and options that name them, in the order of the
/// program's classes, from the command line's options.
void class_files_take(ClassOutputs* c, const char* const* paths,
                      const char* const* options);

/// Writes "program: NAME N NAME N" on standard error through |r| after
/// what standard output holds, in the same words in every language, for
/// scripts. False where standard output cannot be written (unless its
/// reader left while the class files went on: the counts still hold), or
/// standard error cannot.
bool write_counts(const Reporter* r,
                  const std::vector<std::pair<const char*, uint64_t>>& counts);
