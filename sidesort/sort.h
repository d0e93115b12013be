// Sorting a file by its key: in memory when it fits the budget, else in
// sorted runs on a temporary file, merged. The order is the merges' own:
// keys compare field by field as the keyed library orders them, ties keep
// input order.
#pragma once

#include <cstdint>
#include <string>

#include "keyed/keys.h"

struct Output;
struct Reporter;

struct SortJob {
  KeyFields fields;
  const char* input = "";
  /// Null: the result goes to standard output.
  const char* output = nullptr;
  /// Without an output file: the descriptor the result goes to, which
  /// several threads may write at their own offsets where it is a regular
  /// file; -1 where it goes only through the Output sort_file is given (a
  /// merge reading the sorted lines as they come).
  int out_fd = 1;
  /// Bytes of memory for the input's bytes and its index together.
  uint64_t budget = 0;
  std::string temp_folder;
  int threads = 1;
  /// A progress line on standard error (a terminal).
  bool progress = false;
  /// Lines at the start and at the end that are not data: they keep
  /// their places.
  uint64_t header = 0;
  uint64_t trailer = 0;
  /// Only check that the data is in order: nothing is written.
  bool check = false;
};

/// The message of |path|, open as |fd|, cut short while it is mapped, made
/// now: the signal that tells of it can format nothing.
void prepare_cut_short_message(int fd, const char* path, const Reporter* r);

/// The budget when none is given: half the memory installed, so that a
/// file of a few GB sorts in memory on an ordinary machine, and larger
/// ones in runs without swapping; at most half of what a limit on the
/// process's memory allows (ulimit -v, a control group's limit).
uint64_t default_budget();

/// The threads to sort with: one for each processor, fewer where a limit
/// on the address space would leave them no room for their buffers.
int default_threads();

/// Sorts as |job| says, writing to |out| when it names no output file; or
/// with job.check, checks the order. Returns the exit status (for the
/// check, kExitUnsorted where the data is out of order); every fault has been
/// reported.
int sort_file(const SortJob& job, Output* out, const Reporter* r);
