#include "framing.h"

#include <cstring>

#include "line_scan.h"

namespace {

// Where the first |count| lines of p[0, n), which holds no 0x1A, end;
// |found| counts them. The bytes after the last line end are a line only
// where |ends|: the input ends with them.
size_t first_lines_end(const char* p, size_t n, uint64_t count, bool ends,
                       uint64_t* found) {
  size_t at = 0;
  while (*found < count && at < n) {
    const void* feed = std::memchr(p + at, '\n', n - at);
    if (feed == nullptr) {
      if (!ends) break;
      at = n;
      ++*found;
      break;
    }
    at = static_cast<size_t>(static_cast<const char*>(feed) - p) + 1;
    ++*found;
  }
  return at;
}

// Where the last |count| lines that end at or before p[to] begin, none
// before p[floor]; |found| counts them. A line that reaches back to floor
// is whole only where |floor_starts_line|.
size_t last_lines_begin(const char* p, size_t floor, size_t to, uint64_t count,
                        bool floor_starts_line, uint64_t* found) {
  size_t at = to;
  while (*found < count && at > floor) {
    // The line that ends at |at| begins after the line feed before its own.
    size_t i = at - 1;
    while (i > floor && p[i - 1] != '\n') --i;
    if (i == floor && !floor_starts_line) break;
    at = i;
    ++*found;
  }
  return at;
}

}  // namespace

FrameFound find_data_bounds(const FrameBlock& block, const Framing& frame,
                            DataBounds* b) {
  *b = DataBounds();
  const char* p = block.bytes;
  size_t input_end = block.size;
  const void* stop =
      block.size > 0 ? std::memchr(p, kEndOfInput, block.size) : nullptr;
  if (stop != nullptr) {
    input_end = static_cast<size_t>(static_cast<const char*>(stop) - p);
    b->stop = input_end;
    b->stop_in_line =
        input_end > 0 ? p[input_end - 1] != '\n' : !block.at_line_start;
  }
  bool ends = block.at_end || stop != nullptr;
  size_t begin =
      first_lines_end(p, input_end, frame.header, ends, &b->header_lines);
  b->begin = b->end = begin;
  if (b->header_lines < frame.header) {
    return ends ? FrameFound::kShort : FrameFound::kMore;
  }
  if (frame.trailer == 0) {
    b->end = input_end;
    return FrameFound::kFound;
  }
  size_t to = input_end;
  // A line not ended yet may go on: it waits with the lines before it.
  if (!ends) {
    while (to > begin && p[to - 1] != '\n') --to;
  }
  bool floor_starts_line = begin > 0 || block.at_line_start;
  size_t first = last_lines_begin(p, begin, to, frame.trailer,
                                  floor_starts_line, &b->trailer_lines);
  if (b->trailer_lines == frame.trailer) {
    b->end = first;
    return FrameFound::kFound;
  }
  return ends && floor_starts_line ? FrameFound::kShort : FrameFound::kMore;
}
