// Header and trailer: lines at the start and at the end of the input that
// are not data. The sort keeps them where they are, around the sorted
// data; the check of order passes over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed/keys.h"

struct Reporter;
struct WindowedInput;

struct Frame {
  /// The lines asked for.
  uint64_t header = 0;
  uint64_t trailer = 0;
  /// The header lines' bytes, as they were.
  std::string head;
};

/// Takes the header lines off the front of |in| into frame->head, and
/// holds the trailer lines back from its windows: a regular file's are
/// read now into in->held, and its data ends before them; a pipe's are
/// held back as they come (in->hold_lines). False on a fault, reported:
/// a read error, or fewer lines than the header and trailer together.
bool take_frame(WindowedInput* in, Frame* frame, const char* path,
                const Reporter* r);

/// Reports why input_window gave no window of |in|.
void report_window_fault(const WindowedInput& in, const Frame& frame,
                         const char* path, const Reporter* r);

/// Warns where the first data line (at the start of |data|, the first
/// chunk's |size| bytes, where |first|) or the last (at its end, where
/// |last|) looks like a header or trailer record that |frame| leaves among
/// the data: where it is |short_line|, reported too short for its key,
/// and the lines beside it hold the key; else (|short_line| 0) it differs
/// in length and in where its key holds digits (or blanks) from the lines
/// beside it, which have one length. |lines_before| lines come before
/// |data|. True where it warned.
bool warn_of_unframed(const char* data, size_t size, bool first, bool last,
                      uint64_t lines_before, const KeyFields& fields,
                      const Frame& frame, uint64_t short_line, const char* path,
                      const Reporter* r);

/// Once the data of |in| are read, |lines| lines with the header: false,
/// reported, where a 0x1A among or after the lines held back ended the
/// input with bytes after it, which the result would lose.
bool data_ended_cleanly(const WindowedInput& in, uint64_t lines,
                        const char* path, const Reporter* r);

/// Reports that |path| held |lines| lines, fewer than |frame| asks for.
void report_short_frame(const Frame& frame, uint64_t lines, const char* path,
                        const Reporter* r);
