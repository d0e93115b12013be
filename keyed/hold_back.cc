#include "hold_back.h"

#include <algorithm>

#include "line_scan.h"

namespace {

// Makes room in the ring for one more line end.
void grow(HoldBack* h) {
  // Grown as lines come, so a large count asked for costs only the lines
  // there are.
  size_t size = h->ends.size();
  size_t most =
      h->lines < SIZE_MAX - 1 ? static_cast<size_t>(h->lines) + 1 : SIZE_MAX;
  size_t grown = std::min(most, std::max<size_t>(16, 2 * size));
  std::vector<size_t> ring(grown);
  for (size_t i = 0, at = h->first; i < h->count; ++i) {
    ring[i] = h->ends[at];
    if (++at == size) at = 0;
  }
  h->ends.swap(ring);
  h->first = 0;
}

// Takes a line that ends at buf[line_end] as found past ready_end: the
// oldest one found, once more than |lines| follow it, is ready.
inline void note_line(HoldBack* h, size_t line_end) {
  ++h->found;
  h->last_end = line_end;
  if (h->count == h->ends.size()) grow(h);
  size_t size = h->ends.size();
  size_t slot = h->first + h->count;
  h->ends[slot < size ? slot : slot - size] = line_end;
  if (++h->count > h->lines) {
    h->ready_end = h->ends[h->first];
    if (++h->first == size) h->first = 0;
    --h->count;
  }
}

// Where a 0x1A stops the search at buf[at].
size_t stop_at(HoldBack* h, size_t at, uint64_t* stop_line) {
  *stop_line = h->found + 1;
  h->searched = at;
  return at;
}

}  // namespace

void hold_back_start(HoldBack* h, uint64_t lines, size_t at,
                     uint64_t line_number) {
  h->lines = lines;
  h->ready_end = h->searched = h->last_end = at;
  h->ends.clear();
  h->first = h->count = 0;
  h->found = line_number;
}

// 64 bytes at a time, as the fast path of read_line looks at them: one
// search for line ends per line cost the merge of framed files a third
// more instructions (callgrind).
size_t hold_back_look(HoldBack* h, const char* buf, size_t end, bool input_done,
                      uint64_t* stop_line) {
  size_t stop = SIZE_MAX;
  while (stop == SIZE_MAX && h->searched + 64 <= end) {
    for (uint64_t mask = line_end_mask(buf + h->searched); mask != 0;
         mask &= mask - 1) {
      size_t at = h->searched + static_cast<size_t>(lowest_set_bit(mask));
      if (buf[at] == kEndOfInput) {
        stop = stop_at(h, at, stop_line);
        break;
      }
      note_line(h, at + 1);
    }
    if (stop == SIZE_MAX) h->searched += 64;
  }
  while (stop == SIZE_MAX && h->searched < end) {
    const char* found = find_line_end(buf + h->searched, end - h->searched);
    if (found == nullptr) {
      h->searched = end;
      break;
    }
    size_t at = static_cast<size_t>(found - buf);
    if (*found == kEndOfInput) {
      stop = stop_at(h, at, stop_line);
      break;
    }
    note_line(h, at + 1);
    h->searched = at + 1;
  }
  if (stop != SIZE_MAX) {
    end = stop;
    input_done = true;
  }
  if (input_done && h->last_end < end) note_line(h, end);
  return stop;
}

void hold_back_shift(HoldBack* h, size_t by) {
  h->ready_end -= by;
  h->searched -= by;
  h->last_end -= by;
  for (size_t& line_end : h->ends) line_end -= by;
}
