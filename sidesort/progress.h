// The progress line on standard error while a sort runs on a terminal:
// shown after a second, redrawn at most five times a second, cleared
// before any message and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct Progress {
  bool on = false;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;
  const char* program = "";
};

/// Redraws the line with |format| after the program's name, where it is
/// on and due.
void progress_show(Progress* p, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/// Blanks the line, where one is shown.
void progress_clear(Progress* p);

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
