// What a cut assumes of the files, and how each assumption is checked:
//
// - Sizes. The size a file reported is a hint: the plan cuts within it and
//   reads no further, and each range proves it (parallel_merge.cc: a range
//   vouches only if it read exactly its bytes, and after the last range the
//   files must end where the plan said). A file of size 0 (procfs, or
//   empty) never reaches the plan.
// - Lines. Probes find lines as a line source does: one reader here,
//   next_probe_line, holds the rules (line feed, carriage return before
//   it, 0x1A), and a cut lies at a line start. A 0x1A, a line too short for
//   its key or a read error stops the plan.
// - Order. The split key K of a range's end is the smaller of the keys of
//   the lines about a step past the range's start in each file. In each
//   file the cut is the first line whose key is not less than K, found by a
//   search that ends between two lines it has looked at: the line before
//   the cut with a key less than K, the line at it with a key not less than
//   K (or the end). The search starts from the range's start, where the
//   line before is less than the last split key, itself less than K: split
//   keys must ascend strictly, or the plan stops. So every line of a range
//   that vouches lies between its two split keys, and no pairing crosses a
//   cut.
// - Cost. Where a cut saves little, the plan stops and leaves the rest to
//   the one-pass merge: a run of one key longer than a quarter step, lines
//   longer than the plan looks at, a file much smaller than a range, or
//   one file ended (the rest is a drain). A probe reads a line in one read
//   that grows with it, never more than a few times |longest|.
#include "range_plan.h"

#include <errno.h>

#include <algorithm>

#include "byte_io.h"
#include "framing.h"
#include "line_scan.h"

namespace {

constexpr int64_t kFirstProbe = 512;
// The last stretch of a search is read in one piece and scanned: on this
// kind of machine a read costs several microseconds, copying 64 KiB little
// more.
constexpr int64_t kScanBytes = 64 * 1024;
// In the file the split key came from, the line before it most often has
// a smaller key: one small read finds the cut there.
constexpr int64_t kTailBytes = 4096;

// Reads [from, to) of |f|, no further than its planned size. False on a
// read error.
bool read_block(const PlanFile& f, int64_t from, int64_t to, ProbeBlock* b) {
  to = std::min(to, f.size);
  size_t want = to > from ? static_cast<size_t>(to - from) : 0;
  if (b->bytes.size() < want) b->bytes.resize(want);
  size_t got = 0;
  int64_t n = read_all_at(f.fd, b->bytes.data(), want, from, &got);
  if (n < 0) {
    if (f.failed_at < 0) {
      f.failed_at = from + static_cast<int64_t>(got);
      f.failed_error = errno;
    }
    return false;
  }
  got = static_cast<size_t>(n);
  b->from = from;
  b->size = got;
  b->at = 0;
  b->to_end = to >= f.size || got < want;
  return true;
}

// Moves past the line feed that ends the line the block's first byte is
// in: the block starts a byte before where a line is looked for.
Probe skip_to_line_start(ProbeBlock* b) {
  ScannedLine skipped;
  Scan found = scan_line(b->bytes.data(), b->size, &skipped);
  if (found == Scan::kStop) return Probe::kStop;
  if (found == Scan::kMore) return b->to_end ? Probe::kEnd : Probe::kMore;
  b->at = skipped.span;
  return Probe::kLine;
}

struct Search {
  RangePlan* plan;
  const PlanFile& f;
  const std::string_view* k;
  // Every line that starts before lo has a key less than k; the line at
  // hi_start has a key not less (or the file ends there); no line starts
  // in [hi, hi_start).
  int64_t lo, hi, hi_start;

  // Whether |line| orders before k: 1 or 0, or -1 when it has no key.
  int less(std::string_view line) {
    std::vector<std::string_view>& key = plan->probed;
    key.resize(static_cast<size_t>(f.fields->n));
    if (extract_key(line, *f.fields, key.data()) >= 0) {
      return -1;
    }
    return compare_keys(key.data(), k, f.fields->n) < 0 ? 1 : 0;
  }

  // Looks at the first line at or after |x| and narrows the search.
  Probe look(int64_t x) {
    ProbeBlock* b = &plan->search;
    int64_t start;
    std::string_view line;
    Probe p = probe_line(f, x, plan->longest, b, &start, &line);
    if (p == Probe::kEnd || (p == Probe::kLine && start >= hi_start)) {
      hi = x;
      return Probe::kLine;
    }
    if (p != Probe::kLine) return p;
    int below = less(line);
    if (below < 0) return Probe::kFailed;
    if (below) {
      lo = b->from + static_cast<int64_t>(b->at);
    } else {
      hi = x;
      hi_start = start;
    }
    return Probe::kLine;
  }

  // Looks at every line in [lo, hi_start), in one read.
  Probe scan(int64_t* cut) {
    ProbeBlock* b = &plan->search;
    if (!read_block(f, lo > 0 ? lo - 1 : 0, hi_start, b)) return Probe::kFailed;
    Probe p = lo > 0 ? skip_to_line_start(b) : Probe::kLine;
    for (; p == Probe::kLine;) {
      int64_t start;
      std::string_view line;
      p = next_probe_line(b, &start, &line);
      if (p != Probe::kLine) break;
      int below = less(line);
      if (below < 0) return Probe::kFailed;
      if (!below) {
        *cut = start;
        return Probe::kLine;
      }
    }
    if (p == Probe::kStop) return p;
    *cut = hi_start;
    return Probe::kLine;
  }

  Probe run(bool near_end, int64_t* cut) {
    if (near_end && hi_start - lo > kTailBytes) {
      Probe p = look(hi_start - kTailBytes);
      if (p != Probe::kLine) return p;
    }
    while (lo < hi) {
      if (hi_start - lo <= kScanBytes) return scan(cut);
      Probe p = look(lo + (hi - lo) / 2);
      if (p != Probe::kLine) return p;
    }
    *cut = hi_start;
    return Probe::kLine;
  }
};

// The first line of |f| whose key is not less than |k|, between |lo| (the
// range's start) and |hi_start| (a line whose key is not less, or the
// end). |near_end|: most likely right at hi_start.
Probe find_cut(RangePlan* plan, const PlanFile& f, const std::string_view* k,
               int64_t lo, int64_t hi_start, bool near_end, int64_t* cut) {
  Search s{plan, f, k, lo, hi_start, hi_start};
  return s.run(near_end, cut);
}

// The line about a step after |at| and its key, in |key|; -1 in |start|
// when no line starts there. False when the plan must stop.
bool candidate(RangePlan* plan, const PlanFile& f, int64_t at, ProbeBlock* b,
               std::vector<std::string_view>* key, int64_t* start) {
  *start = -1;
  if (f.size - at <= plan->step) return true;
  std::string_view line;
  Probe p = probe_line(f, at + plan->step, plan->longest, b, start, &line);
  if (p == Probe::kEnd) {
    *start = -1;
    return true;
  }
  if (p != Probe::kLine) return false;
  key->resize(static_cast<size_t>(f.fields->n));
  return extract_key(line, *f.fields, key->data()) < 0;
}

// Reads at either end of a file for its data bounds start with this many
// bytes, and give up past the most.
constexpr int64_t kBoundsBytes = 64 * 1024;
constexpr int64_t kBoundsMost = 16 << 20;

// Where the first |lines| lines of |f| end, with no 0x1A before.
bool header_end(const PlanFile& f, uint64_t lines, ProbeBlock* b,
                int64_t* end) {
  int64_t at = 0;
  int64_t want = kBoundsBytes;
  for (uint64_t found = 0; found < lines;) {
    if (!read_block(f, at, at + want, b)) return false;
    DataBounds bounds;
    FrameFound got =
        find_data_bounds({b->bytes.data(), b->size, true, b->to_end},
                         Framing{lines - found, 0}, &bounds);
    // A 0x1A in the header: the one-pass merge tells of what it ends.
    if (got == FrameFound::kShort ||
        (bounds.stop == bounds.begin && bounds.stop_in_line)) {
      return false;
    }
    found += bounds.header_lines;
    at += static_cast<int64_t>(bounds.begin);
    if (bounds.header_lines == 0) {
      if (want >= kBoundsMost) return false;
      want *= 4;
    }
  }
  *end = at;
  return true;
}

// Where the last |lines| lines of |f| start, none before |floor|; false
// where a 0x1A ends the input with more than a line end after it, which
// the one-pass merge would warn of.
bool trailer_start(const PlanFile& f, uint64_t lines, int64_t floor,
                   ProbeBlock* b, int64_t* start) {
  for (int64_t want = kBoundsBytes;; want *= 4) {
    int64_t from = std::max(floor, f.size - want);
    // The byte before |from| tells whether a line starts there.
    int64_t read_from = from > floor ? from - 1 : from;
    if (!read_block(f, read_from, f.size, b)) return false;
    const char* bytes = b->bytes.data();
    DataBounds bounds;
    FrameFound got = find_data_bounds({bytes, b->size, from == floor, true},
                                      Framing{0, lines}, &bounds);
    if (bounds.stop != SIZE_MAX) {
      size_t after = bounds.stop + 1;
      std::string_view rest(bytes + after, b->size - after);
      if (!only_a_line_end(rest)) return false;
    }
    if (got == FrameFound::kFound) {
      *start = read_from + static_cast<int64_t>(bounds.end);
      return true;
    }
    if (got == FrameFound::kShort || want >= kBoundsMost) return false;
  }
}

}  // namespace

bool plan_data_bounds(const PlanFile& f, const Framing& frame, int64_t* begin,
                      int64_t* end) {
  ProbeBlock b;
  *begin = 0;
  *end = f.size;
  if (frame.header > 0 && !header_end(f, frame.header, &b, begin)) {
    return false;
  }
  return frame.trailer == 0 || trailer_start(f, frame.trailer, *begin, &b, end);
}

Probe next_probe_line(ProbeBlock* b, int64_t* start, std::string_view* line) {
  if (b->at >= b->size) return b->to_end ? Probe::kEnd : Probe::kMore;
  ScannedLine next;
  Scan found = scan_line(b->bytes.data() + b->at, b->size - b->at, &next);
  if (found == Scan::kStop) return Probe::kStop;
  if (found == Scan::kMore && !b->to_end) return Probe::kMore;
  *start = b->from + static_cast<int64_t>(b->at);
  b->at += next.span;
  *line = next.line;
  return Probe::kLine;
}

Probe probe_line(const PlanFile& f, int64_t x, size_t longest, ProbeBlock* b,
                 int64_t* start, std::string_view* line) {
  if (x >= f.size) return Probe::kEnd;
  int64_t from = x > 0 ? x - 1 : 0;
  int64_t limit = 2 * static_cast<int64_t>(longest) + kFirstProbe;
  for (int64_t want = kFirstProbe;; want *= 4) {
    if (!read_block(f, from, from + want, b)) return Probe::kFailed;
    Probe p = x > 0 ? skip_to_line_start(b) : Probe::kLine;
    if (p == Probe::kLine) p = next_probe_line(b, start, line);
    if (p != Probe::kMore) return p;
    if (want >= limit) return Probe::kLong;
  }
}

void range_plan_start(RangePlan* plan, const PlanFile& left,
                      const PlanFile& right, int64_t step) {
  plan->left = left;
  plan->right = right;
  plan->step = std::max<int64_t>(step, 1);
  // Fewer than some 64 lines a range: the search reads more than it saves.
  plan->longest = static_cast<size_t>(std::max<int64_t>(plan->step / 64, 4096));
  plan->at_l = left.begin;
  plan->at_r = right.begin;
  plan->has_last_key = false;
}

Cut range_plan_next(RangePlan* plan, int64_t* end_l, int64_t* end_r) {
  const PlanFile& left = plan->left;
  const PlanFile& right = plan->right;
  *end_l = plan->at_l;
  *end_r = plan->at_r;
  int64_t rest_l = left.size - plan->at_l;
  int64_t rest_r = right.size - plan->at_r;
  if (std::min(left.size - left.begin, right.size - right.begin) < plan->step) {
    return Cut::kRest;
  }
  if (rest_l + rest_r <= 2 * plan->step) {
    *end_l = plan->at_l = left.size;
    *end_r = plan->at_r = right.size;
    return Cut::kLast;
  }
  if (rest_l <= 0 || rest_r <= 0) return Cut::kRest;
  int64_t start_l, start_r;
  if (!candidate(plan, left, plan->at_l, &plan->block_l, &plan->key_l,
                 &start_l) ||
      !candidate(plan, right, plan->at_r, &plan->block_r, &plan->key_r,
                 &start_r)) {
    return Cut::kRest;
  }
  if (start_l < 0 && start_r < 0) {
    *end_l = plan->at_l = left.size;
    *end_r = plan->at_r = right.size;
    return Cut::kLast;
  }
  int n = left.fields->n;
  bool own_left =
      start_r < 0 || (start_l >= 0 && compare_keys(plan->key_l.data(),
                                                   plan->key_r.data(), n) <= 0);
  const std::string_view* k =
      own_left ? plan->key_l.data() : plan->key_r.data();
  if (plan->has_last_key &&
      compare_keys(k, plan->last_key.fields.data(), n) <= 0) {
    return Cut::kRest;
  }
  int64_t cut_l, cut_r;
  if (find_cut(plan, left, k, plan->at_l, start_l >= 0 ? start_l : left.size,
               own_left, &cut_l) != Probe::kLine ||
      find_cut(plan, right, k, plan->at_r, start_r >= 0 ? start_r : right.size,
               !own_left, &cut_r) != Probe::kLine) {
    return Cut::kRest;
  }
  int64_t progress = cut_l - plan->at_l + cut_r - plan->at_r;
  if (progress <= 0 || progress < plan->step / 4) return Cut::kRest;
  copy_key(&plan->last_key, k, n);
  plan->has_last_key = true;
  *end_l = plan->at_l = cut_l;
  *end_r = plan->at_r = cut_r;
  return Cut::kRange;
}
