// Where the data of a block of bytes begin and end: the header's lines
// counted from its start, the trailer's back from the end of its input,
// which a 0x1A brings forward, or from the last line end where more bytes
// may follow.
#include "keyed/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stands for no 0x1A in the block, since 0 is a valid offset for one.
constexpr size_t kNone = SIZE_MAX;

// at_line_start says that the first byte begins a line, at_end that no bytes follow the block.
struct Block {
  std::string bytes;
  bool at_line_start, at_end;
};

// The data are the bytes from begin up to, not including, end. In the kMore and kShort cases the
// two are equal, and the counts are the lines found so far.
struct Want {
  FrameFound found;
  size_t begin, end;
  uint64_t header_lines, trailer_lines;
  // Offset of the 0x1A; stop_in_line is true when bytes of an unended line stand before it, as in
  // "T\x1A", and false right after a line end.
  size_t stop;
  bool stop_in_line;
};

TEST(FindDataBounds, FramesABlockUnderTheEndByteRule) {
  const FrameFound kFound = FrameFound::kFound, kMore = FrameFound::kMore,
                   kShort = FrameFound::kShort;
  // In "H\na\nb\nT\n" with one header and one trailer line, the header ends at 2 and the trailer
  // starts at 6, leaving "a\nb\n". Running out of lines gives kShort where the input has ended, by
  // at_end or a 0x1A, but kMore where bytes may follow, or where the block may begin midway
  // through a line: "x\n" is then not counted, leaving two of three.
  const struct {
    const char* name;
    Block block;
    Framing frame;
    Want want;
  } cases[] = {
      {"a file",
       {"H\na\nb\nT\n", true, true},
       {1, 1},
       {kFound, 2, 6, 1, 1, kNone, false}},
      {"a last line without a line end",
       {"H\r\na\nT", true, true},
       {1, 1},
       {kFound, 3, 5, 1, 1, kNone, false}},
      {"a 0x1A on a line of its own, bytes after it",
       {"a\nT2\nT1\n\x1A\n\n", true, true},
       {0, 2},
       {kFound, 0, 2, 0, 2, 8, false}},
      {"a 0x1A that ends the last line",
       {"a\n0\nT\x1AX", true, true},
       {0, 2},
       {kFound, 0, 2, 0, 2, 5, true}},
      {"a 0x1A ends a block that may go on",
       {"a\nb\nT\x1A", true, false},
       {0, 1},
       {kFound, 0, 4, 0, 1, 5, true}},
      {"a line not ended waits",
       {"a\nb\nc", true, false},
       {0, 1},
       {kFound, 0, 2, 0, 1, kNone, false}},
      {"too few whole lines yet",
       {"a\nb", true, false},
       {0, 2},
       {kMore, 0, 0, 0, 1, kNone, false}},
      {"the header goes on",
       {"H1\nH", true, false},
       {2, 0},
       {kMore, 3, 3, 1, 0, kNone, false}},
      {"too few lines",
       {"H\na\n", true, true},
       {1, 2},
       {kShort, 2, 2, 1, 1, kNone, false}},
      {"a 0x1A in the header",
       {"H\x1A\nX\n", true, true},
       {2, 0},
       {kShort, 1, 1, 1, 0, 1, true}},
      {"a tail that may start midway through a line",
       {"x\na\nb\n", false, true},
       {0, 3},
       {kMore, 0, 0, 0, 2, kNone, false}},
      {"the same tail from a line start",
       {"x\na\nb\n", true, true},
       {0, 3},
       {kFound, 0, 0, 0, 3, kNone, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Block& in = c.block;
    DataBounds b;
    FrameFound found = find_data_bounds(
        {in.bytes.data(), in.bytes.size(), in.at_line_start, in.at_end},
        c.frame, &b);
    const Want& w = c.want;
    // Cast so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(w.found), static_cast<int>(found));
    // Checked whatever the outcome, so the bounds and counts must hold for kMore and kShort too.
    EXPECT_EQ(w.begin, b.begin);
    EXPECT_EQ(w.end, b.end);
    EXPECT_EQ(w.header_lines, b.header_lines);
    EXPECT_EQ(w.trailer_lines, b.trailer_lines);
    EXPECT_EQ(w.stop, b.stop);
    EXPECT_EQ(w.stop_in_line, b.stop_in_line);
  }
}

}  // namespace
