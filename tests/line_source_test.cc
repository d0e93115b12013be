#include "keyed/line_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// A source over |input| in memory, |chunk| bytes a read.
struct MemorySource {
  MemoryInput input;
  LineSource s;
  MemorySource(const std::string& bytes, size_t capacity, size_t chunk,
               size_t keep_previous = SIZE_MAX) {
    input = MemoryInput{bytes.data(), bytes.size(), 0, chunk};
    line_source_start(&s, "mem", memory_reader(&input), capacity, keep_previous,
                      nullptr);
  }
  ~MemorySource() { line_source_close(&s); }
};

// Reads every line, with the result of the call that ended it.
std::vector<std::string> read_all(LineSource* s) {
  std::vector<std::string> lines;
  std::string_view line;
  while (read_line(s, &line)) lines.emplace_back(line);
  return lines;
}

struct Case {
  std::string input;
  std::vector<std::string> lines;
};

const Case kCases[] = {
    {"X\nY", {"X", "Y"}},  // a last line without a line feed is a line
    {"X\n", {"X"}},
    {"", {}},
    {"\n\n", {"", ""}},
    {"A\r\nB\r\n", {"A", "B"}},
    {"A\rB\n", {"A\rB"}},  // a lone carriage return is data
    {"A\r\r\n", {"A\r"}},
    {"A\r", {"A\r"}},
    {"\r\n", {""}},
    {"A\nB\x1A"
     "C\nD\n",
     {"A", "B"}},  // 0x1A ends the input
    {"\x1A"
     "A\n",
     {}},
    {"A\n\x1A", {"A"}},
    {std::string("A\0B\n\0\n", 6),
     {std::string("A\0B", 3), std::string(1, '\0')}},
    {"\x81\x40\xFF\n", {"\x81\x40\xFF"}},
};

// Small buffers and small reads put every line end on a buffer boundary
// somewhere and make the buffer grow.
TEST(LineSource, ReadRulesAtEveryBufferAndReadSize) {
  const size_t capacities[] = {1, 2, 3, 7, 4096}, chunks[] = {1, 2, 5, 4096};
  for (const Case& c : kCases) {
    for (size_t capacity : capacities) {
      for (size_t chunk : chunks) {
        MemorySource m(c.input, capacity, chunk);
        LineSource& s = m.s;
        EXPECT_EQ(c.lines, read_all(&s))
            << "input " << testing::PrintToString(c.input) << " capacity "
            << capacity << " chunk " << chunk;
        EXPECT_TRUE(s.eof);
        EXPECT_TRUE(s.fail);
        EXPECT_FALSE(s.bad);
        EXPECT_EQ(c.lines.size(), s.line_number);
      }
    }
  }
}

TEST(LineSource, FlagsFollowTheStreamRules) {
  std::string input = "X";
  MemorySource m(input, 16, 16);
  LineSource& s = m.s;
  std::string_view line;
  EXPECT_TRUE(read_line(&s, &line));
  EXPECT_TRUE(s.eof);
  EXPECT_TRUE(line_source_usable(&s));  // eof alone keeps it usable
  EXPECT_FALSE(read_line(&s, &line));
  EXPECT_FALSE(line_source_usable(&s));
  EXPECT_FALSE(read_line(&s, &line));
}

TEST(LineSource, KeepsThePreviousLine) {
  std::string input = "first\nsecond\nthird\n";
  MemorySource m(input, 1, 1);
  LineSource& s = m.s;
  std::string_view line;
  ASSERT_TRUE(read_line(&s, &line));
  ASSERT_TRUE(read_line(&s, &line));
  EXPECT_EQ("first", previous_line(&s));
  ASSERT_TRUE(read_line(&s, &line));
  EXPECT_EQ("second", previous_line(&s));
  EXPECT_EQ("third", line);
}

// With a key in the first bytes, only those bytes of the previous line need
// to outlive a refill; a key that reaches past the line keeps all of it.
TEST(LineSource, KeepsThePreviousLinesKeyBytes) {
  std::string input = "first\nsecond\nab\nthird\n";
  std::vector<std::string> lines = {"first", "second", "ab", "third"};
  const size_t keeps[] = {0, 2, 3, 100};
  for (size_t keep : keeps) {
    MemorySource m(input, 1, 1, keep);
    LineSource& s = m.s;
    std::string_view line;
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(read_line(&s, &line));
      EXPECT_EQ(lines[i], line);
      if (i == 0) continue;
      std::string want = lines[i - 1].substr(0, keep);
      std::string_view previous = previous_line(&s);
      EXPECT_EQ(want, previous.substr(0, keep)) << keep << " " << i;
    }
  }
}

TEST(LineSource, LineLongerThanTheBufferFromAFile) {
  std::string long_line(3 * kLineSourceCapacity + 17, 'x');
  long_line[12345] = '\r';
  test::TempDir dir;
  test::write_file(dir / "long", "a\r\n" + long_line + "\r\nb");
  LineSource s;
  ASSERT_TRUE(line_source_open(&s, (dir / "long").c_str(), SIZE_MAX, nullptr));
  std::vector<std::string> expected = {"a", long_line, "b"};
  EXPECT_EQ(expected, read_all(&s));
  line_source_close(&s);
}

TEST(LineSource, OpenFailuresCarryTheReason) {
  LineSource s;
  EXPECT_FALSE(line_source_open(&s, "/nonexistent/file", SIZE_MAX, nullptr));
  EXPECT_TRUE(s.fail);
  EXPECT_EQ(ENOENT, s.error);
  line_source_close(&s);
  EXPECT_FALSE(line_source_open(&s, "/", SIZE_MAX, nullptr));
  EXPECT_EQ(EISDIR, s.error);
  line_source_close(&s);
}

}  // namespace
