// Reading an input file line by line, without a copy or an allocation per
// line. Lines are views into the source's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Output;

/// One input, read in large blocks. Lines follow one rule everywhere: a line
/// feed ends a line, a carriage return right before it is dropped, a lone
/// carriage return is data, and a byte 0x1A ends the input.
struct LineSource {
  const char* path = "";
  int fd = -1;
  /// Input held in memory instead of a file, handed out |chunk| bytes at a
  /// time, as reads of a pipe would.
  const char* memory = nullptr;
  size_t memory_size = 0;
  size_t memory_pos = 0;
  size_t chunk = 0;

  char* buf = nullptr;
  size_t capacity = 0;
  /// The line handed out before the current one stays in the buffer, so
  /// that its key can be compared with the current line's key.
  size_t previous_start = 0;
  size_t previous_length = 0;
  size_t line_start = 0;
  size_t line_length = 0;
  /// Unread bytes are buf[begin, end); buf[begin, begin + scanned) holds
  /// no line feed.
  size_t begin = 0;
  size_t end = 0;
  size_t scanned = 0;
  bool input_done = false;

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
};

inline constexpr size_t kLineSourceCapacity = 256 * 1024;

/// Opens |path|. On failure sets fail and error and returns false.
bool line_source_open(LineSource* s, const char* path, Output* flush);

/// Serves |data| as input (it must outlive |s|), |chunk| bytes per read,
/// with a starting buffer of |capacity| bytes.
void line_source_open_memory(LineSource* s, const char* name, const char* data,
                             size_t size, size_t capacity, size_t chunk);

void line_source_close(LineSource* s);

inline bool line_source_usable(const LineSource* s) {
  return !s->fail && !s->bad;
}

/// The line handed out before the current one (empty before the second).
inline std::string_view previous_line(const LineSource* s) {
  return std::string_view(s->buf + s->previous_start, s->previous_length);
}

/// Hands out the next line. True while the source stays usable: a last line
/// without a line feed is a line, and the call after it gives false, as
/// does any call once eof is set. A read error sets bad (see error).
bool read_line(LineSource* s, std::string_view* line);
