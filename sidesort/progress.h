// The progress line on standard error while a sort runs on a terminal:
// shown after a second, redrawn at most five times a second, cleared
// before any message (by the reporter it owns the line of) and at the
// end; in the messages' language.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "keyed/message_catalogue.h"

struct Reporter;

struct Progress {
  bool on = false;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;
  /// Its language, and where the line goes.
  const Reporter* reporter = nullptr;
};

/// Whether a sort whose result goes to standard output (|to_stdout|) may
/// show progress: not where that is the terminal standard error is on,
/// where the line would land among the result's.
bool progress_allowed(bool to_stdout);

/// Redraws the line with message |id|, formatted with the arguments that
/// follow, where it is on and due.
void progress_show(Progress* p, MessageId id, ...);

/// Blanks the line, where one is shown.
void progress_clear(Progress* p);

/// Makes |p| the owner of the line on |r|'s standard error: every message
/// through |r| blanks it first.
void progress_own_line(Progress* p, Reporter* r);

/// |bytes| in MiB, for the line.
double mib(uint64_t bytes);

/// What the line of a merge of runs shows.
struct MergeProgress {
  Progress* progress;
  size_t runs;
  uint64_t total;
};

/// Shows how far a merge has written (MergeProgress in |context|).
void show_merge_progress(void* context, uint64_t written);
