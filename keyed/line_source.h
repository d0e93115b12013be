// Reading an input line by line, without a copy or an allocation per line.
// Lines are views into the source's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "compiler.h"
#include "framing.h"
#include "hold_back.h"
#include "line_scan.h"
#include "same_bytes.h"

struct Output;

/// One input, read in large blocks. Lines follow one rule everywhere: a line
/// feed ends a line, a carriage return right before it is dropped, a lone
/// carriage return is data, and a byte 0x1A ends the input.
struct LineSource {
  /// The input's name in messages.
  const char* path = "";
  Reader reader;
  /// What |reader| reads where the input is a file read at stated offsets.
  FileRange file;

  char* buf = nullptr;
  size_t capacity = 0;
  /// The line handed out before the current one stays readable, but only
  /// its first |keep_previous| bytes once the buffer is refilled: enough
  /// for its key, without holding two long lines at once.
  size_t keep_previous = SIZE_MAX;
  size_t previous_start = 0;
  size_t previous_length = 0;
  size_t line_start = 0;
  size_t line_length = 0;
  /// Unread bytes are buf[begin, end); buf[begin, begin + scanned) holds
  /// no line feed.
  size_t begin = 0;
  size_t end = 0;
  size_t scanned = 0;
  /// The fast path of read_line looks at 64 bytes at a time: |mask| marks
  /// the line ends (and bytes 0x1A) not yet handed out in
  /// buf[block, block + 64). It reads no further than buf[fast_end], which
  /// is 0 while the source must take the slow path.
  size_t block = 0;
  uint64_t mask = 0;
  size_t fast_end = 0;
  bool input_done = false;
  /// The input ended at a byte 0x1A, before the end of what the reader had.
  bool stopped_at_end_byte = false;
  /// Then: the number of the line the 0x1A stands in, and the end of the
  /// bytes the buffer held after it (buf[end + 1, held_end)), which nothing
  /// overwrites once the input has ended.
  uint64_t end_byte_line = 0;
  size_t held_end = 0;

  /// The condition flags of a stream: eof alone leaves the source usable.
  bool eof = false;
  bool fail = false;
  bool bad = false;
  /// errno of an open or read failure.
  int error = 0;
  /// Lines handed out so far: the number of the current line.
  uint64_t line_number = 0;
  /// Flushed before every read, so no result waits while we block.
  Output* flush_before_read = nullptr;

  /// The lines before the data (a header): the first data line has none
  /// before it to follow in order.
  uint64_t header_lines = 0;
  /// Lines held back at the end (a trailer).
  HoldBack hold;
  /// A pipe or a device: read once, as it comes, and so never sorted in
  /// place.
  bool stream = false;
};

inline constexpr size_t kLineSourceCapacity = 256 * 1024;

/// Reads through |reader|, naming the input |name|, into a buffer that
/// starts at |capacity| bytes. False (with bad set) if the buffer cannot
/// be had.
bool line_source_start(LineSource* s, const char* name, Reader reader,
                       size_t capacity, size_t keep_previous, Output* flush);

/// The same on |buf|, |capacity| bytes from malloc, which the source takes
/// over: one buffer can serve many sources in turn, so its pages are
/// touched once (line_source_take_buffer).
void line_source_start_on(LineSource* s, const char* name, Reader reader,
                          char* buf, size_t capacity, size_t keep_previous,
                          Output* flush);

/// Makes |s| read |fd| from |offset|: a regular file at stated offsets,
/// which no other reader of the descriptor can move; anything else (a
/// pipe, where |offset| must be 0) with plain reads.
void line_source_read_from(LineSource* s, int fd, bool regular, int64_t offset);

/// Takes the buffer back from |s|, which then holds none; null if it has
/// none. |capacity| gets its size.
char* line_source_take_buffer(LineSource* s, size_t* capacity);

/// Picks a source just started up where another left off: |previous| holds
/// (the key bytes of) the line before, which was line |line_number|.
/// False (with bad set) if the buffer cannot be had.
bool line_source_resume(LineSource* s, std::string_view previous,
                        uint64_t line_number);

void line_source_close(LineSource* s);

/// A line source closed at the end of its scope.
struct ScopedLineSource {
  LineSource s;
  ScopedLineSource() = default;
  ScopedLineSource(const ScopedLineSource&) = delete;
  ScopedLineSource& operator=(const ScopedLineSource&) = delete;
  ~ScopedLineSource() { line_source_close(&s); }
};

/// Holds back the last |lines| lines of the input of |s|, just started or
/// resumed: they are never handed out.
void line_source_hold_back(LineSource* s, uint64_t lines);

/// Makes the first |frame.header| and the last |frame.trailer| lines of
/// |s|, just started, no data: reads past the header, holds the trailer
/// back, and reads on until the trailer is known to follow the header.
/// False when the input has fewer lines than both together (see
/// line_source_lines_found), or after a read error (bad set).
bool line_source_frame(LineSource* s, const Framing& frame);

/// The lines of the input found so far; all of them once it has ended.
inline uint64_t line_source_lines_found(const LineSource* s) {
  return s->hold.lines > 0 ? s->hold.found : s->line_number;
}

/// After the input stopped at a 0x1A: how many bytes of the input follow
/// it; 0 where they are no more than one line end, which a file written in
/// text mode may carry after its end byte; -1 on a read error. A file is
/// counted to its end; of a pipe or a device, which may never end, only
/// the bytes read so far, and |counted| is then false.
int64_t line_source_bytes_after_end_byte(LineSource* s, bool* counted);

/// The line handed out before the current one (empty before the second),
/// or as much of it as keep_previous asks for.
inline std::string_view previous_line(const LineSource* s) {
  return std::string_view(s->buf + s->previous_start, s->previous_length);
}

/// The line handed out last, or as much of it as keep_previous asks for:
/// what stays readable of it once the next line is handed out.
inline std::string_view kept_current_line(const LineSource* s) {
  return std::string_view(
      s->buf + s->line_start,
      s->line_length < s->keep_previous ? s->line_length : s->keep_previous);
}

/// The line handed out last with its line end as the input has it (a last
/// line may have none), until the next read.
inline std::string_view current_line_with_end(const LineSource* s) {
  return std::string_view(s->buf + s->line_start, s->begin - s->line_start);
}

/// Starts the fast path of read_line afresh at the unread bytes.
inline void line_source_sync(LineSource* s) {
  s->mask = 0;
  // The first block looked at is then the one at begin.
  s->block = s->begin - 64;
  s->fast_end = s->eof || s->fail || s->bad ? 0
                : s->hold.lines > 0         ? s->hold.ready_end
                                            : s->end;
}

bool read_line_slow(LineSource* s, std::string_view* line);

/// A whole line in the buffer, found but not yet handed out, and where the
/// search stands after it.
struct NextLine {
  std::string_view line;
  size_t end = 0;
  size_t block = 0;
  uint64_t mask = 0;
};

/// Finds the next line when it lies whole in the buffer, changing nothing;
/// false when only read_line can tell (a read, a 0x1A, the end).
inline bool peek_line(const LineSource* s, NextLine* next) {
  uint64_t mask = s->mask;
  size_t block = s->block;
  while (mask == 0) {
    block += 64;
    if (block + 64 > s->fast_end) return false;
    mask = line_end_mask(s->buf + block);
  }
  size_t at = block + static_cast<size_t>(lowest_set_bit(mask));
  if (s->buf[at] != '\n') return false;
  next->line = line_before_feed(s->buf + s->begin, at - s->begin);
  next->end = at;
  next->block = block;
  next->mask = mask & (mask - 1);
  return true;
}

/// Hands out the line peek_line found, as read_line would.
inline void take_line(LineSource* s, const NextLine& next) {
  s->mask = next.mask;
  s->block = next.block;
  s->previous_start = s->line_start;
  s->previous_length = s->line_length;
  s->line_start = s->begin;
  s->line_length = next.line.size();
  s->begin = next.end + 1;
  ++s->line_number;
}

/// Hands out the line that takes up the next |span| bytes, its line feed
/// last, when the caller knows these bytes are another source's line that
/// read_line handed out, so read_line would find this one there too.
/// |length| is that line's length.
inline void take_line_like(LineSource* s, size_t span, size_t length) {
  s->previous_start = s->line_start;
  s->previous_length = s->line_length;
  s->line_start = s->begin;
  s->line_length = length;
  s->begin += span;
  ++s->line_number;
  // The next search starts afresh at the new begin.
  s->mask = 0;
  s->block = s->begin - 64;
}

/// Hands out the next line. True while the source stays usable: a last line
/// without a line feed is a line, and the call after it gives false, as
/// does any call once eof is set. A read error sets bad (see error).
inline bool read_line(LineSource* s, std::string_view* line) {
  // Kept inline for the usual case, a whole line already in the buffer:
  // all but about one line per block read.
  NextLine next;
  if (!peek_line(s, &next)) return read_line_slow(s, line);
  take_line(s, next);
  *line = next.line;
  return true;
}

/// Hands out the next line of |a| and of |b|, as read_line would, where
/// both lie whole in their buffers; where only read_line can tell, hands
/// out neither and returns false.
inline bool read_both_in_buffer(LineSource* a, LineSource* b,
                                std::string_view* line_a,
                                std::string_view* line_b) {
  NextLine next_a, next_b;
  if (!peek_line(a, &next_a) || !peek_line(b, &next_b)) return false;
  take_line(a, next_a);
  take_line(b, next_b);
  *line_a = next_a.line;
  *line_b = next_b.line;
  return true;
}

/// The same, for inputs whose lines are mostly the same on both sides:
/// where the bytes of |a|'s line and its line feed come next in |b| too,
/// so does the same line, and |b| is not searched. |same| tells whether
/// the two lines are the same bytes that way; false leaves it open.
inline bool read_both_in_buffer_alike(LineSource* a, LineSource* b,
                                      std::string_view* line_a,
                                      std::string_view* line_b, bool* same) {
  NextLine next_a, next_b;
  if (!peek_line(a, &next_a)) return false;
  size_t span = next_a.end + 1 - a->begin;
  const char* bytes_b = b->buf + b->begin;
  *same = b->begin + span <= b->fast_end &&
          same_bytes(std::string_view(a->buf + a->begin, span),
                     std::string_view(bytes_b, span));
  if (*same) {
    take_line(a, next_a);
    take_line_like(b, span, next_a.line.size());
    *line_a = next_a.line;
    *line_b = std::string_view(bytes_b, next_a.line.size());
    return true;
  }
  if (!peek_line(b, &next_b)) return false;
  take_line(a, next_a);
  take_line(b, next_b);
  *line_a = next_a.line;
  *line_b = next_b.line;
  return true;
}
