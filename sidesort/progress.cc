/*
 * Draws a single status line in place through the reporter's error writer, each time returning to
 * column one and overwriting what was there. Showing and clearing share the flag for a visible
 * line, so clearing does nothing when none is up. The merge callback feeds its byte counts into
 * the same path.
 */
#include "progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "keyed/messages.h"
#include "keyed/platform.h"

namespace {

constexpr size_t kWidth = 79;

/// The columns |text| takes on the terminal: a character of three UTF-8
/// bytes or of two Shift_JIS bytes (the only wide ones the messages
/// hold) takes two.
size_t columns(const char* text, size_t size, bool utf8) {
  if (!utf8) return size;
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) add nothing: E6 97 A5 counts 2, C3 A9 counts 1.
    if ((c & 0xC0) != 0x80) n += c >= 0xE0 ? 2 : 1;
  }
  return n;
}

}  // namespace

bool progress_allowed(bool to_stdout) {
  return !to_stdout || !platform_same_terminal(1, 2);
}

void progress_show(Progress* p, MessageId id, ...) {
  if (!p->on) return;
  auto now = std::chrono::steady_clock::now();
  if (now - p->start < std::chrono::seconds(1)) return;
  // After a clear the line is redrawn without this wait, since shown is false.
  if (p->shown && now - p->last < std::chrono::milliseconds(200)) return;
  p->last = now;
  const Reporter* r = p->reporter;
  char line[256];
  int at = std::snprintf(line, sizeof line, "\r%.64s: ", r->program);
  va_list args;
  va_start(args, id);
  // The limit holds back kWidth + 1 bytes so the padding below always fits in the buffer.
  int size = format_message(r, line + at,
                            sizeof line - kWidth - 1 - static_cast<size_t>(at),
                            id, args);
  va_end(args);
  if (size < 0) return;
  size_t end = std::strlen(line);
  // Pads over a longer line before it.
  size_t shown = columns(line + 1, end - 1, r->text == HelpText::kUtf8);
  for (; shown < kWidth; ++shown) line[end++] = ' ';
  r->err.write(r->err.context, line, end);
  p->shown = true;
}

void progress_clear(Progress* p) {
  if (!p->shown) return;
  char blank[kWidth + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', kWidth);
  // The final return leaves the cursor at column one for whatever is written next.
  blank[kWidth + 1] = '\r';
  const Reporter* r = p->reporter;
  r->err.write(r->err.context, blank, sizeof blank);
  p->shown = false;
}

namespace {

void clear_owned_line(void* owner) {
  progress_clear(static_cast<Progress*>(owner));
}

}  // namespace

// The reporter keeps the bare pointer, so |p| must outlive its use there.
void progress_own_line(Progress* p, Reporter* r) {
  r->clear_line = clear_owned_line;
  r->line_owner = p;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

void show_merge_progress(void* context, uint64_t written) {
  MergeProgress* m = static_cast<MergeProgress*>(context);
  progress_show(m->progress, MessageId::kProgressMerging,
                static_cast<unsigned long long>(m->runs), mib(written),
                mib(m->total));
}
