// The lines a line source holds back at the end of its input (a trailer):
// a line is handed out only once as many lines are known to follow it, so
// the last ones never are. Their ends, found ahead of the lines handed
// out, wait in a ring that grows with the lines there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct HoldBack {
  /// The lines held back; 0 holds none, and then nothing below is used.
  uint64_t lines = 0;
  /// Lines that end at or before buf[ready_end] have |lines| lines after
  /// them: the line source hands out no further.
  size_t ready_end = 0;
  /// How far the bytes read were searched for line ends, and where the
  /// last line found ends.
  size_t searched = 0;
  size_t last_end = 0;
  /// The ends of the lines found past ready_end, a ring of up to |lines|
  /// from |first|.
  std::vector<size_t> ends;
  size_t first = 0;
  size_t count = 0;
  /// Lines found in the input so far, counted from its start.
  uint64_t found = 0;
};

/// Holds back the last |lines| lines of an input whose unread bytes start
/// at |at|, after |line_number| lines handed out.
void hold_back_start(HoldBack* h, uint64_t lines, size_t at,
                     uint64_t line_number);

/// Finds the line ends in buf[h->searched, end), the bytes read since the
/// last call, by the rules read_line follows: a 0x1A ends the input, and
/// where |input_done| or at the 0x1A, a last line without a line feed is
/// a line. Returns where a 0x1A stopped it, with the number of its line
/// in |stop_line|; SIZE_MAX where none did.
size_t hold_back_look(HoldBack* h, const char* buf, size_t end, bool input_done,
                      uint64_t* stop_line);

/// Moves what |h| noted |by| bytes toward the buffer's start, with the
/// bytes.
void hold_back_shift(HoldBack* h, size_t by);
