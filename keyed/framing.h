// The frame of an input: lines at its start (a header) and at its end (a
// trailer) that are not data. Every reader that looks for the frame in a
// block of bytes asks here (the parallel path's plan, sidesort's file
// tail, its windows and a pipe's lines held back), so all of them draw
// the data's bounds alike, under the rule for lines (line_scan.h): the
// input ends at its first 0x1A, and the bytes before it are a last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// Lines at the start and at the end of an input that are not data: a
/// header and a trailer record.
struct Framing {
  uint64_t header = 0;
  uint64_t trailer = 0;
};

/// Bytes of an input where its frame is looked for.
struct FrameBlock {
  const char* bytes = nullptr;
  size_t size = 0;
  /// bytes[0] starts a line (the input's start, or a line of it); else the
  /// bytes up to the first line end end a line that began before them.
  bool at_line_start = true;
  /// No bytes of the input follow the block (a file's end, a pipe that
  /// ended). Else a last line without a line end may go on.
  bool at_end = false;
};

enum class FrameFound {
  /// The data lie in [begin, end).
  kFound,
  /// The block cannot tell: the header needs the bytes after it, the
  /// trailer those before it.
  kMore,
  /// The input ends first: it has fewer lines than the frame.
  kShort,
};

/// Where the data of a block lie, and what bounds them.
struct DataBounds {
  /// After the header; for kMore, after the header lines found.
  size_t begin = 0;
  /// Before the trailer; without one, where the input's bytes end.
  size_t end = 0;
  /// Lines found of the header and of the trailer; for a short input, all
  /// its lines in the block, header lines first.
  uint64_t header_lines = 0;
  uint64_t trailer_lines = 0;
  /// The first 0x1A in the block, where the input ends; SIZE_MAX for none.
  size_t stop = SIZE_MAX;
  /// The 0x1A ends a line with bytes before it, which is then the input's
  /// last line; else it stands on a line of its own after the last.
  bool stop_in_line = false;
};

/// Finds the first |frame.header| lines of |block| (which must then start
/// a line) and the last |frame.trailer| lines before the end of its input:
/// the block's end where block.at_end, or its first 0x1A. Where neither
/// ends it, the trailer is the last whole lines, a line not ended yet
/// after them: what must wait for more of the input.
FrameFound find_data_bounds(const FrameBlock& block, const Framing& frame,
                            DataBounds* bounds);

/// The number of the 0x1A's line in |b|, where |lines| lines come before
/// it (with the one it ends, if it ends one).
inline uint64_t stop_line(const DataBounds& b, uint64_t lines) {
  return lines + (b.stop_in_line ? 0 : 1);
}

/// Whether |after|, the bytes after the 0x1A that ends an input, are no
/// more than one line end: a file written in text mode may carry that, and
/// the merges pass over it without a word.
inline bool only_a_line_end(std::string_view after) {
  return after.empty() || after == "\n" || after == "\r\n";
}
