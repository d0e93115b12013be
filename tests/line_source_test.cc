#include "keyed/line_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "keyed/platform.h"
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

// A source on the file at |path| from its start, read at stated offsets
// where it is a regular file, as the programs open an input. Where it
// cannot be opened, fail and error are set and |opened| is false.
struct FileSource {
  LineSource s;
  int fd = -1;
  bool opened = false;
  explicit FileSource(const char* path) {
    fd = platform_open_read(path);
    s.path = path;
    if (fd < 0) {
      s.error = errno;
      s.fail = true;
      return;
    }
    opened = line_source_start(&s, path, Reader(), kLineSourceCapacity,
                               SIZE_MAX, nullptr);
    line_source_read_from(&s, fd, platform_regular_file_size(fd) >= 0, 0);
  }
  ~FileSource() {
    line_source_close(&s);
    if (fd >= 0) platform_close(fd);
  }
};

bool usable(const LineSource& s) { return !s.fail && !s.bad; }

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

// A header and a trailer leave out lines as read_line counts them, at
// every buffer and read size: the lines between them, or, in an input
// with fewer lines than both, a failure before any line that says how many
// there were. Where the input stops at a 0x1A, it says where as without
// them.
TEST(LineSource, FramedAtEveryBufferAndReadSize) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\r\n";
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({many + "last", {}});
  for (int i = 0; i < 40; ++i) {
    cases.back().lines.push_back("line " + std::to_string(i));
  }
  cases.back().lines.push_back("last");
  const size_t capacities[] = {1, 3, 4096}, chunks[] = {1, 5, 4096};
  const Framing frames[] = {{0, 1}, {1, 0}, {1, 1}, {2, 3}, {0, 7}, {3, 30}};
  for (const Case& c : cases) {
    uint64_t count = c.lines.size();
    MemorySource plain(c.input, 4096, 4096);
    read_all(&plain.s);
    for (const Framing& frame : frames) {
      for (size_t capacity : capacities) {
        for (size_t chunk : chunks) {
          SCOPED_TRACE("input " + testing::PrintToString(c.input) + " header " +
                       std::to_string(frame.header) + " trailer " +
                       std::to_string(frame.trailer) + " capacity " +
                       std::to_string(capacity) + " chunk " +
                       std::to_string(chunk));
          MemorySource m(c.input, capacity, chunk);
          LineSource& s = m.s;
          bool framed = line_source_frame(&s, frame);
          ASSERT_EQ(count >= frame.header + frame.trailer, framed);
          EXPECT_FALSE(s.bad);
          if (!framed) {
            EXPECT_EQ(count, line_source_lines_found(&s));
            continue;
          }
          std::vector<std::string> want(
              c.lines.begin() + static_cast<ptrdiff_t>(frame.header),
              c.lines.end() - static_cast<ptrdiff_t>(frame.trailer));
          EXPECT_EQ(want, read_all(&s));
          EXPECT_TRUE(s.fail);
          EXPECT_EQ(count - frame.trailer, s.line_number);
          EXPECT_EQ(plain.s.stopped_at_end_byte, s.stopped_at_end_byte);
          EXPECT_EQ(plain.s.end_byte_line, s.end_byte_line);
        }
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
  EXPECT_TRUE(usable(s));  // eof alone keeps it usable
  EXPECT_FALSE(read_line(&s, &line));
  EXPECT_FALSE(usable(s));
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
  FileSource f((dir / "long").c_str());
  ASSERT_TRUE(f.opened);
  std::vector<std::string> expected = {"a", long_line, "b"};
  EXPECT_EQ(expected, read_all(&f.s));
}

TEST(LineSource, OpenFailuresCarryTheReason) {
  FileSource missing("/nonexistent/file");
  EXPECT_FALSE(missing.opened);
  EXPECT_TRUE(missing.s.fail);
  EXPECT_EQ(ENOENT, missing.s.error);
  FileSource folder("/");
  EXPECT_FALSE(folder.opened);
  EXPECT_EQ(EISDIR, folder.s.error);
}

}  // namespace
