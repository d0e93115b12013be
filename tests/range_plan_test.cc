// Where the parallel path cuts two files: at line starts, with every key of
// a range below every key of the ranges after it, or not at all where a
// cut cannot be proved or would not pay.
#include "keyed/range_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

// Runs the block line reader on short in-memory inputs, and the range planner on pairs of
// temporary files whose cuts are then checked against the same texts in memory. Plan writes both
// texts, opens them and starts the plan in its constructor, and run then asks for cuts until the
// plan ends. A plan that ends with Cut::kLast has covered both files, while one that ends with
// Cut::kRest has given up on cutting what is left. The block here starts at offset 100, so a line
// start reported relative to the block instead of the file fails.
TEST(ProbeLine, FollowsTheRulesOfALineSource) {
  struct Case {
    std::string bytes;
    bool to_end;
    std::vector<std::string> lines;
    // The result that ends the loop: an unfinished last line is a line when the block reaches the
    // end of the file, but gives kMore when it does not.
    Probe last;
  };
  const Case cases[] = {
      {"a\r\nb\rc\n\n", true, {"a", "b\rc", ""}, Probe::kEnd},
      {"x\ny", true, {"x", "y"}, Probe::kEnd},
      {"x\ny\r", true, {"x", "y\r"}, Probe::kEnd},
      {"x\ny", false, {"x"}, Probe::kMore},
      {"a\nb\x1A\n", true, {"a"}, Probe::kStop},
      {"", true, {}, Probe::kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ProbeBlock b;
    b.bytes.assign(c.bytes.begin(), c.bytes.end());
    b.size = c.bytes.size();
    b.from = 100;
    b.to_end = c.to_end;
    std::vector<std::string> got;
    int64_t start, expected_start = 100;
    std::string_view line;
    Probe p;
    while ((p = next_probe_line(&b, &start, &line)) == Probe::kLine) {
      EXPECT_EQ(expected_start, start);
      // After a call, b.at is already past the line and its LF, so it gives the start of the next
      // line.
      expected_start = 100 + static_cast<int64_t>(b.at);
      got.emplace_back(line);
    }
    EXPECT_EQ(c.lines, got);
    EXPECT_EQ(c.last, p);
  }
}

// Keys of 4 bytes at 0, in both files.
struct Plan {
  // Both PlanFiles point to this, so it is a member and not a local of the constructor, which
  // would be gone when run asks for cuts.
  const KeyFields fields{{0}, {4}};
  test::TempDir dir;
  int fd_l = -1, fd_r = -1;
  std::string left, right;
  RangePlan plan;
  Plan(const std::string& l, const std::string& r, int64_t step,
       int64_t size_l = -1)
      : left(l), right(r) {
    test::write_file(dir / "l", l);
    test::write_file(dir / "r", r);
    fd_l = open((dir / "l").c_str(), O_RDONLY);
    fd_r = open((dir / "r").c_str(), O_RDONLY);
    // A negative size_l means the real length of l; another value lets the plan expect more bytes
    // than the file holds.
    PlanFile file_l{fd_l, size_l >= 0 ? size_l : static_cast<int64_t>(l.size()),
                    &fields};
    PlanFile file_r{fd_r, static_cast<int64_t>(r.size()), &fields};
    range_plan_start(&plan, file_l, file_r, step);
  }
  ~Plan() {
    close(fd_l);
    close(fd_r);
  }
  // Every cut, then the way the plan ended.
  Cut run(std::vector<std::pair<int64_t, int64_t>>* cuts) {
    for (;;) {
      int64_t end_l, end_r;
      Cut c = range_plan_next(&plan, &end_l, &end_r);
      // With kRest the two ends are not recorded, so cuts holds only ranges the plan stands by.
      if (c == Cut::kRest) return c;
      cuts->emplace_back(end_l, end_r);
      if (c == Cut::kLast) return c;
    }
  }
};

// Zero padding makes byte order equal number order up to 9999. For example, (1, 3, 2, "r") gives
// 0001r, 0003r and 0005r.
std::string numbered(int from, int count, int every, const char* tail) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The tail must leave room for the key and LF in 64 bytes, as snprintf would cut off the LF
    // first.
    char line[64];
    std::snprintf(line, sizeof line, "%04d%s\n", from + i * every, tail);
    text += line;
  }
  return text;
}

bool at_line_start(const std::string& text, int64_t at) {
  return at == 0 || at == static_cast<int64_t>(text.size()) ||
         text[static_cast<size_t>(at) - 1] == '\n';
}

TEST(RangePlan, CutsSortedFilesAtLineStartsWithKeysApart) {
  struct Case {
    const char* name;
    std::string left, right;
    int64_t step;
  };
  const Case cases[] = {
      {"interleaved", numbered(0, 300, 2, " left"), numbered(1, 300, 2, "r"),
       200},
      {"right keys sparse", numbered(0, 600, 1, " l"), numbered(0, 40, 15, ""),
       150},
      {"CR LF and long tails", numbered(0, 200, 3, " xxxxxxxxxxxxxxx\r"),
       numbered(1, 200, 3, "\r"), 300},
      {"ranges of a line", numbered(0, 50, 1, ""), numbered(0, 50, 1, ""), 1},
      // A range takes no right line: the right file's next line, where the
      // range starts, already has a key past the split key.
      {"a gap in the right keys", numbered(0, 300, 1, " left"),
       numbered(0, 10, 1, "") + numbered(200, 100, 1, ""), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p(c.left, c.right, c.step);
    std::vector<std::pair<int64_t, int64_t>> cuts;
    EXPECT_EQ(Cut::kLast, p.run(&cuts));
    // A plan that made one range of everything would pass the other checks, so some real cuts are
    // required.
    ASSERT_GE(cuts.size(), 3u);
    EXPECT_EQ(static_cast<int64_t>(c.left.size()), cuts.back().first);
    EXPECT_EQ(static_cast<int64_t>(c.right.size()), cuts.back().second);
    int64_t before_l = 0, before_r = 0;
    std::string highest;  // the greatest key of the ranges before
    for (auto [at_l, at_r] : cuts) {
      EXPECT_TRUE(at_line_start(c.left, at_l)) << at_l;
      EXPECT_TRUE(at_line_start(c.right, at_r)) << at_r;
      EXPECT_LE(before_l, at_l);
      EXPECT_LE(before_r, at_r);
      // These start values lie outside the digit keys: "\xff" sorts above them and the empty
      // string below.
      std::string lowest = "\xff", top;
      for (auto [text, from, to] :
           {std::make_tuple(&c.left, before_l, at_l),
            std::make_tuple(&c.right, before_r, at_r)}) {
        // Every line here ends in LF, which the step relies on: npos + 1 is 0 and would start the
        // text over.
        for (size_t i = static_cast<size_t>(from); i < static_cast<size_t>(to);
             i = text->find('\n', i) + 1) {
          std::string key = text->substr(i, 4);
          lowest = std::min(lowest, key);
          top = std::max(top, key);
        }
      }
      // A range without lines in either file has no keys and leaves highest as it was. The
      // comparison is strict and spans both files, so a key split between two ranges fails.
      if (!top.empty()) {
        EXPECT_LT(highest, lowest)
            << "range ending at " << at_l << ", " << at_r;
        highest = top;
      }
      before_l = at_l;
      before_r = at_r;
    }
  }
}

TEST(RangePlan, StopsWhereACutWouldNotPayOrCannotBeProved) {
  std::string sorted = numbered(0, 400, 1, " some text");
  std::string same_key;
  // With a single key there is no place where the keys before are below the keys after.
  for (int i = 0; i < 400; ++i) same_key += "0007 same key\n";
  std::string long_lines;
  for (int i = 0; i < 40; ++i) {
    long_lines += numbered(i, 1, 1, "") + std::string(9000, 'x') + "\n";
  }
  std::string unsorted =
      numbered(200, 200, 1, " later") + numbered(0, 200, 1, " earlier");
  std::string end_byte = sorted;
  // The text has 400 lines of 15 bytes, so this is offset 2000, inside the line of key 0133 that
  // starts at 1995. The key itself stays intact.
  end_byte[sorted.size() / 3] = '\x1A';
  struct Case {
    const char* name;
    std::string left, right;
    int64_t step;
    // The plan stops before this offset of the left file.
    size_t stop;
  };
  const Case cases[] = {
      {"one key throughout", same_key, sorted, 600, 0},
      {"lines longer than a probe looks at", long_lines, long_lines, 20000, 0},
      {"one file smaller than a range", numbered(0, 3, 1, ""), sorted, 600, 0},
      {"keys that descend", unsorted, unsorted, 600, unsorted.find("0000")},
      {"a 0x1A a third in", end_byte, sorted, 600, sorted.size() / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p(c.left, c.right, c.step);
    std::vector<std::pair<int64_t, int64_t>> cuts;
    EXPECT_EQ(Cut::kRest, p.run(&cuts));
    // Cuts before the stop are allowed but not required. With a stop of 0, a range may take no
    // bytes of the left file.
    for (auto cut : cuts) EXPECT_LE(cut.first, static_cast<int64_t>(c.stop));
  }
}

// A file shorter than planned: the plan reads what is there and ends; the
// ranges' reads prove the rest.
TEST(RangePlan, FileShorterThanPlanned) {
  // 300 lines of 10 bytes: the plan is told 3000 bytes for the left file, which holds only the
  // first 1500.
  std::string text = numbered(0, 300, 1, " text");
  Plan p(text.substr(0, text.size() / 2), text, 400,
         static_cast<int64_t>(text.size()));
  std::vector<std::pair<int64_t, int64_t>> cuts;
  // Either way of ending is accepted, so the result is not checked.
  p.run(&cuts);
  for (auto [at_l, at_r] : cuts) {
    // The bound is the planned size, not the shorter real one; the right file is whole, so its
    // cuts must still be line starts.
    EXPECT_LE(at_l, static_cast<int64_t>(text.size()));
    EXPECT_TRUE(at_line_start(text, at_r));
  }
}

}  // namespace
