#include "progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "keyed/platform.h"

void progress_show(Progress* p, const char* format, ...) {
  if (!p->on) return;
  auto now = std::chrono::steady_clock::now();
  if (now - p->start < std::chrono::seconds(1)) return;
  if (p->shown && now - p->last < std::chrono::milliseconds(200)) return;
  p->last = now;
  char line[160];
  int at = std::snprintf(line, sizeof line, "\r%s: ", p->program);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), format,
                 args);
  va_end(args);
  // Pads over a longer line before it.
  size_t size = std::strlen(line);
  while (size < 79) line[size++] = ' ';
  platform_write_text(2, line, size);
  p->shown = true;
}

void progress_clear(Progress* p) {
  if (!p->shown) return;
  char blank[82];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', 79);
  blank[80] = '\r';
  platform_write_text(2, blank, 81);
  p->shown = false;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

/// A line of a sorted run and where it starts in the run.
struct RunSample {
  uint64_t offset = 0;
  std::string line;
};

void show_merge_progress(void* context, uint64_t written) {
  MergeProgress* m = static_cast<MergeProgress*>(context);
  progress_show(m->progress, "merging %llu runs: %.0f of %.0f MiB",
                static_cast<unsigned long long>(m->runs), mib(written),
                mib(m->total));
}
