// Why the parallel path prints exactly what the one-pass merge prints:
//
// Split keys. Keys are sampled from both files every range_bytes bytes (the
// line that starts next), sorted, and each kept once. For each split key K
// the boundary in each file is its first line whose key is not less than K,
// found by a search over byte offsets with positioned reads (seek, skip to
// the next line start, cut the key), first around where the boundary should
// lie, then halving. Where it should lie only saves reads: the search ends
// between two lines it has looked at, the line before the boundary with a
// key less than K, the line at it with a key not less than K (or the file
// ends there).
//
// Ranges. Range i holds the lines of both files from boundary i to boundary
// i + 1. A worker merges it with the program's own merge, into a buffer of
// its own. Behind each side of a range stands that side's next line, whose
// key is not less than the next split key and so greater than every key of
// the range: a side that runs out while its file goes on orders after every
// line left on the other side (RangeMerge), as the one-pass merge finds when
// it cuts that line. Where a file really ends, the other side drains as the
// one-pass merge drains.
//
// Vouching. A range vouches for its input when its merge said nothing (no
// order fault, no short line, no read error), passed over no line without a
// key, met no 0x1A and read its parts to their ends. Its keys then ascend
// from one split key to the next, so no pairing crosses a boundary, and what
// the one-pass merge carries over a boundary changes nothing in the range:
// the merge of the files is the ranges' merges one after another. Where a
// range cannot vouch, the output up to its start stands, and the program's
// merge goes on from there as the one-pass merge would: both files at the
// range's start, with the line numbers and the previous lines' keys of the
// ranges before, and sidepick's remembered key carried over. Unsorted
// input, duplicates in sidecmp, short lines and a 0x1A midway therefore get
// the one-pass merge's bytes, messages and status.
//
// Threads. Workers take ranges in order, at most a window ahead of the one
// being written, so memory stays bounded; the calling thread writes the
// finished ranges in order. Shared state, all under Shared::lock: next (the
// range to take next), written (ranges written), stop, and each slot's done
// flag. A slot's other fields are written by its worker before it sets done,
// and read by the writer after it sees done.
#include "parallel_merge.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "exit_status.h"
#include "keys.h"
#include "messages.h"
#include "output.h"
#include "platform.h"

namespace {

constexpr size_t kProbeBlock = 4096;
constexpr size_t kProbeSmall = 512;
// The last stretch of a search is read in one piece and scanned: on this
// kind of machine a read costs several microseconds, copying 64 KiB little
// more.
constexpr int64_t kScanBytes = 64 * 1024;
// Lines longer than this are not looked at by the search: the key is
// dropped, and the ranges around it merge as one.
constexpr size_t kProbeLimit = 64 * 1024;

// One of the two files, as the search sees it.
struct ProbeFile {
  int fd = -1;
  int64_t size = 0;
  const int32_t* starts = nullptr;
  const int32_t* lengths = nullptr;
  int n = 0;
};

// Bytes of a file from an offset on, read a block at a time.
struct ProbeReader {
  const ProbeFile* file;
  int64_t pos;
  std::string* buf;
  size_t have = 0;
  size_t at = 0;
  bool failed = false;

  // The next byte, or -1 at the end of the file or on a read error.
  int next() {
    if (at == have) {
      if (pos >= file->size) return -1;
      buf->resize(kProbeBlock);
      int64_t got = platform_pread(file->fd, &(*buf)[0], kProbeBlock, pos);
      if (got <= 0) {
        failed = true;
        return -1;
      }
      have = static_cast<size_t>(got);
      at = 0;
      pos += got;
    }
    return static_cast<unsigned char>((*buf)[at++]);
  }
};

enum Probe { kProbeLine, kProbeEnd, kProbeFailed };

// The first line that starts at or after |x|, as a line source hands it
// out. kProbeEnd when no line starts there; kProbeFailed on a read error, a
// 0x1A (where the one-pass merge sees the input end) or a very long line.
Probe line_from_slowly(const ProbeFile& f, int64_t x, int64_t* start,
                       std::string* line, std::string* buf) {
  ProbeReader in{&f, x > 0 ? x - 1 : 0, buf};
  int64_t at = 0;
  if (x > 0) {
    for (size_t skipped = 0;; ++skipped) {
      int c = in.next();
      if (c < 0) {
        if (in.failed) return kProbeFailed;
        *start = f.size;
        return kProbeEnd;
      }
      if (c == kEndOfInput || skipped > kProbeLimit) return kProbeFailed;
      if (c == '\n') break;
    }
    at = in.pos - static_cast<int64_t>(in.have - in.at);
  }
  *start = at;
  if (at >= f.size) return kProbeEnd;
  line->clear();
  for (;;) {
    int c = in.next();
    if (c < 0) return in.failed ? kProbeFailed : kProbeLine;
    if (c == kEndOfInput || line->size() > kProbeLimit) return kProbeFailed;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return kProbeLine;
    }
    line->push_back(static_cast<char>(c));
  }
}

// The same, in one small read where the line is short, as most are: a
// search reads some ten thousand lines, and this takes it from about 25 to
// about 5 ms on two files of 190 MB.
Probe line_from(const ProbeFile& f, int64_t x, int64_t* start,
                std::string* line, std::string* buf) {
  char block[kProbeSmall];
  int64_t from = x > 0 ? x - 1 : 0;
  int64_t got = platform_pread(f.fd, block, sizeof block, from);
  if (got > 0) {
    const char* end = block + got;
    const char* p = block;
    if (x > 0) {
      p = find_line_end(block, static_cast<size_t>(got));
      p = p != nullptr && *p == '\n' ? p + 1 : nullptr;
    }
    const char* nl =
        p != nullptr ? find_line_end(p, static_cast<size_t>(end - p)) : nullptr;
    if (nl != nullptr && *nl == '\n') {
      *start = from + (p - block);
      size_t size = static_cast<size_t>(nl - p);
      if (size > 0 && p[size - 1] == '\r') --size;
      line->assign(p, size);
      return kProbeLine;
    }
  }
  return line_from_slowly(f, x, start, line, buf);
}

// Scratch space for one thread's probes.
struct Probing {
  std::string line, buf, block;
  std::vector<std::string_view> key;
};

// Whether the first line at or after |x| has a key not less than |k| (the
// end of the file counts as such a line): 1 or 0, or -1 when the line
// cannot be looked at or has no key. Its start goes to |start|.
int at_or_above(const ProbeFile& f, int64_t x, const std::string_view* k,
                int64_t* start, Probing* p) {
  Probe probe = line_from(f, x, start, &p->line, &p->buf);
  if (probe == kProbeEnd) return 1;
  if (probe == kProbeFailed) return -1;
  p->key.resize(static_cast<size_t>(f.n));
  if (extract_key(p->line, f.starts, f.lengths, f.n, p->key.data()) >= 0) {
    return -1;
  }
  return compare_keys(p->key.data(), k, f.n) >= 0 ? 1 : 0;
}

// Scans the lines that start in [lo, hi_start) in one read, for the first
// whose key is not less than |k|: 1 with it in |boundary| (hi_start if
// none), 0 when they do not fit in one read, -1 when one cannot be looked
// at or has no key.
int scan_lines(const ProbeFile& f, int64_t lo, int64_t hi_start,
               const std::string_view* k, int64_t* boundary, Probing* p) {
  int64_t from = lo > 0 ? lo - 1 : 0;
  p->block.resize(kScanBytes + 2 * kProbeSmall);
  char* block = &p->block[0];
  int64_t want = std::min<int64_t>(hi_start - from + 1,
                                   static_cast<int64_t>(p->block.size()));
  int64_t got = platform_pread(f.fd, block, static_cast<size_t>(want), from);
  if (got < want) return 0;
  const char* end = block + got;
  const char* q = block;
  if (lo > 0) {
    const char* nl = find_line_end(block, static_cast<size_t>(got));
    if (nl == nullptr || *nl != '\n') return 0;
    q = nl + 1;
  }
  p->key.resize(static_cast<size_t>(f.n));
  for (;;) {
    int64_t start = from + (q - block);
    if (start >= hi_start) break;
    const char* nl = find_line_end(q, static_cast<size_t>(end - q));
    if (nl == nullptr || *nl != '\n') return 0;
    size_t size = static_cast<size_t>(nl - q);
    if (size > 0 && q[size - 1] == '\r') --size;
    if (extract_key(std::string_view(q, size), f.starts, f.lengths, f.n,
                    p->key.data()) >= 0) {
      return -1;
    }
    if (compare_keys(p->key.data(), k, f.n) >= 0) {
      *boundary = start;
      return 1;
    }
    q = nl + 1;
  }
  *boundary = hi_start;
  return 1;
}

// Whether the line that ends right before |start| has a key less than |k|
// (or there is none): then |start|, where a line with key |k| starts, is the
// boundary of |k|. False too when that line cannot be looked at in one read.
bool line_before_is_less(const ProbeFile& f, int64_t start,
                         const std::string_view* k, Probing* p) {
  if (start == 0) return true;
  char block[kProbeSmall];
  int64_t from =
      std::max<int64_t>(0, start - static_cast<int64_t>(sizeof block));
  int64_t want = start - from;
  if (platform_pread(f.fd, block, static_cast<size_t>(want), from) != want) {
    return false;
  }
  if (block[want - 1] != '\n') return false;
  size_t size = static_cast<size_t>(want - 1);
  const char* line =
      static_cast<const char*>(std::memchr(block, kEndOfInput, size));
  if (line != nullptr) return false;
  // The line starts after the last line feed before its own.
  size_t begin = size;
  while (begin > 0 && block[begin - 1] != '\n') --begin;
  if (begin == 0 && from > 0) return false;
  if (size > begin && block[size - 1] == '\r') --size;
  p->key.resize(static_cast<size_t>(f.n));
  std::string_view text(block + begin, size - begin);
  return extract_key(text, f.starts, f.lengths, f.n, p->key.data()) < 0 &&
         compare_keys(p->key.data(), k, f.n) < 0;
}

// The first line of |f| whose key is not less than |k|, searched for from
// |lo|, a line start after which it lies, up to |hi|, where a line starts
// whose key is not less (or the end of the file). The search ends with the
// line before the boundary looked at and found less (or the boundary at
// |lo|, where the caller knows), and the line at it found not less. False
// when a line on the way cannot be looked at or has no key.
//
// |guess|, where the boundary is thought to be, narrows the search to a
// stretch around it first: where keys spread evenly between the files,
// two reads there and one scan find most boundaries.
bool find_boundary(const ProbeFile& f, const std::string_view* k, int64_t lo,
                   int64_t hi, int64_t* boundary, Probing* p, int64_t step = 0,
                   int64_t guess = -1) {
  int64_t hi_start = hi;
  if (guess >= lo && guess < hi) {
    int64_t start;
    // A stretch that one scan takes, with room for the lines at its ends,
    // narrower for shorter steps: the guess misses by less there.
    int64_t reach =
        std::min(kScanBytes * 3 / 8, std::max<int64_t>(4096, step / 24));
    int64_t above_at = guess + reach;
    if (above_at < hi) {
      int above = at_or_above(f, above_at, k, &start, p);
      if (above < 0) return false;
      if (above) {
        hi = above_at;
        hi_start = start;
        step = 0;
      } else {
        lo = above_at + 1;
        // Most likely just past the stretch.
        step = std::min(step, 2 * reach);
      }
    }
    int64_t below_at = guess - reach;
    if (step == 0 && below_at > lo) {
      int above = at_or_above(f, below_at, k, &start, p);
      if (above < 0) return false;
      if (above) {
        hi = below_at;
        hi_start = start;
      } else {
        lo = below_at + 1;
      }
    }
  }
  // Galloping from |lo| by |step|, the distance the boundary before moved,
  // brackets the boundary in a few reads where keys spread evenly.
  for (; step > 0 && lo + step < hi; step *= 2) {
    int64_t start;
    int above = at_or_above(f, lo + step, k, &start, p);
    if (above < 0) return false;
    if (above) {
      hi = lo + step;
      hi_start = start;
      break;
    }
    lo += step + 1;
  }
  while (lo < hi) {
    if (hi_start - lo <= kScanBytes) {
      int scanned = scan_lines(f, lo, hi_start, k, boundary, p);
      if (scanned != 0) return scanned > 0;
    }
    int64_t mid = lo + (hi - lo) / 2;
    int64_t start;
    int above = at_or_above(f, mid, k, &start, p);
    if (above < 0) return false;
    if (above) {
      hi = mid;
      hi_start = start;
    } else {
      lo = mid + 1;
    }
  }
  *boundary = hi_start;
  return true;
}

// Where the files are cut: boundaries[i] is where range i starts in each
// file; range i ends where range i + 1 starts, the last at the end.
struct Plan {
  std::vector<int64_t> starts_l, starts_r;
  size_t ranges() const { return starts_l.size(); }
};

// A split key, and where it was found: a line start of one file.
struct Sample {
  KeyCopy key;
  bool in_left = false;
  int64_t start = 0;
};

// Samples keys from |f| every |step| bytes.
void sample_keys(const ProbeFile& f, bool in_left, int64_t step,
                 std::vector<Sample>* samples, Probing* p) {
  for (int64_t x = step; x < f.size; x += step) {
    int64_t start;
    if (line_from(f, x, &start, &p->line, &p->buf) != kProbeLine) continue;
    p->key.resize(static_cast<size_t>(f.n));
    if (extract_key(p->line, f.starts, f.lengths, f.n, p->key.data()) >= 0) {
      continue;
    }
    samples->emplace_back();
    copy_key(&samples->back().key, p->key.data(), f.n);
    samples->back().in_left = in_left;
    samples->back().start = start;
  }
}

// Cuts both files into key ranges. Keys are sampled from both files, so no
// range holds much more than two steps of either. The boundaries of
// ascending keys ascend, so each search starts where the one before ended;
// the keys are shared out in runs, one run a thread.
Plan make_plan(const ProbeFile& left, const ProbeFile& right, int64_t step,
               int threads) {
  Probing p;
  std::vector<Sample> samples;
  // Two files sampled every two steps: about a step of each between keys.
  sample_keys(left, true, 2 * step, &samples, &p);
  sample_keys(right, false, 2 * step, &samples, &p);
  int n = left.n;
  std::sort(
      samples.begin(), samples.end(), [n](const Sample& a, const Sample& b) {
        return compare_keys(a.key.fields.data(), b.key.fields.data(), n) < 0;
      });
  samples.erase(std::unique(samples.begin(), samples.end(),
                            [n](const Sample& a, const Sample& b) {
                              return compare_keys(a.key.fields.data(),
                                                  b.key.fields.data(), n) == 0;
                            }),
                samples.end());
  size_t count = samples.size();
  std::vector<int64_t> at_l(count), at_r(count);
  std::vector<char> found(count);
  size_t runs =
      std::max<size_t>(1, std::min(count, static_cast<size_t>(threads)));
  auto search = [&](size_t run) {
    Probing mine;
    int64_t lo_l = 0, lo_r = 0;

    for (size_t i = run * count / runs; i < (run + 1) * count / runs; ++i) {
      const Sample& s = samples[i];
      // The sampled line itself has the key: the boundary is not past it,
      // and where the line before has a smaller key, it is there.
      const std::string_view* k = s.key.fields.data();
      auto boundary = [&](const ProbeFile& f, bool sampled_here, int64_t lo,
                          int64_t* at, int64_t guess) {
        if (sampled_here && s.start >= lo) {
          if (line_before_is_less(f, s.start, k, &mine)) {
            *at = s.start;
            return true;
          }
          // Lines with the same key before it: most likely a few.
          return find_boundary(f, k, lo, s.start, at, &mine, 0, s.start - 1);
        }
        // Each file holds about a step between one key and the next.
        return find_boundary(f, k, lo, f.size, at, &mine, step / 2, guess);
      };
      // The boundary in the other file moves about as far as in the file
      // the key came from, in proportion to the files' sizes.
      auto guess = [&](int64_t lo_own, const ProbeFile& own, int64_t lo_other,
                       const ProbeFile& other) {
        if (s.start < lo_own || own.size <= 0) return int64_t{-1};
        double moved = static_cast<double>(s.start - lo_own) /
                       static_cast<double>(own.size);
        return lo_other +
               static_cast<int64_t>(moved * static_cast<double>(other.size));
      };
      int64_t guess_l = s.in_left ? -1 : guess(lo_r, right, lo_l, left);
      int64_t guess_r = s.in_left ? guess(lo_l, left, lo_r, right) : -1;
      found[i] = boundary(left, s.in_left, lo_l, &at_l[i], guess_l) &&
                 boundary(right, !s.in_left, lo_r, &at_r[i], guess_r);
      // A search that failed, or found a boundary before the last one
      // (unsorted input), starts the next from the files' start again.
      if (found[i] && at_l[i] >= lo_l && at_r[i] >= lo_r) {
        lo_l = at_l[i];
        lo_r = at_r[i];
      } else {
        found[i] = false;
        lo_l = lo_r = 0;
      }
    }
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> left_over;
  for (size_t run = 1; run < runs; ++run) {
    try {
      helpers.emplace_back(search, run);
    } catch (const std::system_error&) {
      left_over.push_back(run);
    }
  }
  search(0);
  for (size_t run : left_over) search(run);
  for (std::thread& t : helpers) t.join();
  Plan plan;
  plan.starts_l.push_back(0);
  plan.starts_r.push_back(0);
  for (size_t i = 0; i < count; ++i) {
    // Unsorted input can give boundaries out of order: such a key is left
    // out, and the ranges that hold the disorder cannot vouch.
    if (!found[i] || at_l[i] < plan.starts_l.back() ||
        at_r[i] < plan.starts_r.back()) {
      continue;
    }
    // Ranges far smaller than a step go together with the next.
    if (at_l[i] - plan.starts_l.back() + at_r[i] - plan.starts_r.back() <
        step) {
      continue;
    }
    plan.starts_l.push_back(at_l[i]);
    plan.starts_r.push_back(at_r[i]);
  }
  return plan;
}

// What a worker leaves for the writer.
struct Slot {
  bool done = false;
  bool vouched = false;
  /// The range's output, all of it.
  Output out;
  uint64_t lines_l = 0, lines_r = 0;
  // The key bytes of each part's last line, when it has one.
  std::string last_l, last_r;
  // sidepick's remembered key at the end, if the range compared any lines.
  bool compared = false;
  bool previous_key_valid = false;
  // The key itself where the range ended passing right lines after the end
  // of the left file.
  bool passed_with_key = false;
  KeyCopy passed_key;
};

struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;
  size_t written = 0;
  bool stop = false;
  // Output buffers of ranges written, for ranges to come: memory stays
  // with the buffers in flight instead of following the allocator.
  std::vector<Output> spare;
};

bool note_message(void* context, const char*, size_t) {
  *static_cast<bool*>(context) = true;
  return true;
}

// Whether |s| read its part to the end and no further.
bool read_whole_part(const LineSource* s, const FileRange& part) {
  return s->eof && !s->bad && !s->stopped_at_end_byte &&
         part.offset == part.end;
}

// The key bytes of the last line |s| handed out, which it still holds.
std::string last_line(const LineSource* s) {
  size_t size = std::min(s->line_length, s->keep_previous);
  return s->line_number > 0 ? std::string(s->buf + s->line_start, size)
                            : std::string();
}

struct Context {
  const MergeJob* job;
  const Plan* plan;
  const LineSource* left;
  const LineSource* right;
  int64_t size_l, size_r;
  const char* program;
  int64_t max_range_bytes;
};

// A worker's line buffers, kept from one range to the next: on some
// machines touching a fresh page costs more than reading it from the
// page cache many times over.
struct Buffers {
  char* left = nullptr;
  char* right = nullptr;
  size_t size_l = 0, size_r = 0;
};

// Starts |s| on |*buf| if there is one, or on a new buffer.
bool start_part(LineSource* s, const LineSource* file, FileRange* part,
                char* buf, size_t size) {
  if (buf == nullptr) {
    return line_source_start(s, file->path, range_reader(part),
                             kLineSourceCapacity, file->keep_previous, nullptr);
  }
  line_source_start_on(s, file->path, range_reader(part), buf, size,
                       file->keep_previous, nullptr);
  return true;
}

void merge_range(const Context& c, size_t i, Slot* slot, Buffers* b) {
  size_t last = c.plan->ranges() - 1;
  FileRange part_l{c.left->fd, c.plan->starts_l[i],
                   i < last ? c.plan->starts_l[i + 1] : c.size_l};
  FileRange part_r{c.right->fd, c.plan->starts_r[i],
                   i < last ? c.plan->starts_r[i + 1] : c.size_r};
  // A range much larger than planned (lines longer than the search looks
  // at, keys bunched in one file) is left to the one-pass merge, which
  // needs no room for its output.
  int64_t bytes = part_l.end - part_l.offset + part_r.end - part_r.offset;
  if (bytes > c.max_range_bytes) return;
  Output& out = slot->out;
  if (out.buf == nullptr) {
    // Room for every line of both parts with a marker; pages never written
    // take no memory.
    if (!output_open_keeping(&out, static_cast<size_t>(bytes) * 5 / 4 + 4096)) {
      return;
    }
  }
  out.size = 0;
  bool said = false;
  Reporter r;
  r.program = c.program;
  r.out = &out;
  r.err = Sink{note_message, &said};
  LineSource l, rs;
  bool ready = start_part(&l, c.left, &part_l, b->left, b->size_l) &&
               start_part(&rs, c.right, &part_r, b->right, b->size_r);
  b->left = b->right = nullptr;
  RangeMerge range;
  range.left_more = part_l.end < c.size_l;
  range.right_more = part_r.end < c.size_r;
  int status = kExitTrouble;
  try {
    if (ready) status = c.job->merge(&l, &rs, &out, &r, &range);
  } catch (const std::bad_alloc&) {
    // The range cannot vouch; the merge from its start will say why.
    status = kExitTrouble;
  }
  slot->vouched = status == kExitOk && !out.failed && !said &&
                  !range.passed_over && read_whole_part(&l, part_l) &&
                  read_whole_part(&rs, part_r);
  slot->lines_l = l.line_number;
  slot->lines_r = rs.line_number;
  if (slot->vouched) {
    slot->last_l = last_line(&l);
    slot->last_r = last_line(&rs);
  }
  slot->compared = range.compared;
  slot->previous_key_valid = range.previous_key_valid;
  slot->passed_with_key = range.passed_with_key;
  if (range.passed_with_key) slot->passed_key = std::move(range.passed_key);
  b->left = line_source_take_buffer(&l, &b->size_l);
  b->right = line_source_take_buffer(&rs, &b->size_r);
  line_source_close(&l);
  line_source_close(&rs);
}

void free_buffers(Buffers* b) {
  std::free(b->left);
  std::free(b->right);
  *b = Buffers();
}

void work_ranges(const Context& c, std::vector<Slot>* slots, Shared* shared,
                 size_t window, Buffers* buffers) {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> hold(shared->lock);
      shared->changed.wait(hold, [&] {
        return shared->stop || shared->next >= slots->size() ||
               shared->next < shared->written + window;
      });
      if (shared->stop || shared->next >= slots->size()) return;
      i = shared->next++;
      if (!shared->spare.empty()) {
        (*slots)[i].out = shared->spare.back();
        shared->spare.pop_back();
      }
    }
    Slot* slot = &(*slots)[i];
    try {
      merge_range(c, i, slot, buffers);
    } catch (const std::bad_alloc&) {
      // The range cannot vouch; the merge from its start will say why.
      slot->vouched = false;
    }
    {
      std::lock_guard<std::mutex> hold(shared->lock);
      slot->done = true;
    }
    shared->changed.notify_all();
  }
}

void work(const Context& c, std::vector<Slot>* slots, Shared* shared,
          size_t window) {
  Buffers buffers;
  work_ranges(c, slots, shared, window, &buffers);
  free_buffers(&buffers);
}

// The program's merge from the start of range |i| to the end of the files,
// standing where the one-pass merge stands there.
int merge_rest(const Context& c, size_t i, const std::vector<Slot>& slots,
               Output* out, const Reporter* r) {
  uint64_t lines_l = 0, lines_r = 0;
  std::string_view last_l, last_r;
  bool previous_key_valid = false;
  // sidepick's remembered key is the previous right line's while lines are
  // compared. Once the left file has ended, right lines are only passed, and
  // it stays the key of the last match: that key, from the last range that
  // compared lines, where right lines were passed since.
  std::string_view matched;
  const KeyCopy* passed_key = nullptr;
  bool passed_since = false;
  for (size_t j = 0; j < i; ++j) {
    lines_l += slots[j].lines_l;
    lines_r += slots[j].lines_r;
    if (slots[j].lines_l > 0) last_l = slots[j].last_l;
    if (slots[j].lines_r > 0) last_r = slots[j].last_r;
    if (slots[j].compared) {
      previous_key_valid = slots[j].previous_key_valid;
      matched = slots[j].last_r;
      passed_key = slots[j].passed_with_key ? &slots[j].passed_key : nullptr;
      passed_since = passed_key != nullptr;
    } else if (slots[j].lines_r > 0) {
      passed_since = true;
    }
  }
  KeyCopy remembered;
  if (previous_key_valid && passed_since && passed_key == nullptr) {
    std::vector<std::string_view> key(static_cast<size_t>(c.job->n));
    extract_key(matched, c.job->starts_r, c.job->lengths, c.job->n, key.data());
    copy_key(&remembered, key.data(), c.job->n);
    passed_key = &remembered;
  }
  // Up to the end of the file as it is then, as a plain read would go.
  FileRange rest_l{c.left->fd, c.plan->starts_l[i], INT64_MAX};
  FileRange rest_r{c.right->fd, c.plan->starts_r[i], INT64_MAX};
  LineSource l, rs;
  int status = kExitTrouble;
  if (!line_source_start(&l, c.left->path, range_reader(&rest_l),
                         kLineSourceCapacity, c.left->keep_previous, out) ||
      (lines_l > 0 && !line_source_resume(&l, last_l, lines_l))) {
    report_input_error(r, &l);
  } else if (!line_source_start(&rs, c.right->path, range_reader(&rest_r),
                                kLineSourceCapacity, c.right->keep_previous,
                                out) ||
             (lines_r > 0 && !line_source_resume(&rs, last_r, lines_r))) {
    report_input_error(r, &rs);
  } else {
    RangeMerge range;
    range.previous_key_valid = previous_key_valid;
    if (previous_key_valid && passed_since) range.remembered = passed_key;
    status = c.job->merge(&l, &rs, out, r, &range);
  }
  line_source_close(&l);
  line_source_close(&rs);
  return status;
}

}  // namespace

int parallel_threads(const LineSource* left, const LineSource* right,
                     const Output* out, const ParallelSettings& settings) {
  if (out->flush_each_line) return 0;
  int64_t size_l = platform_regular_file_size(left->fd);
  int64_t size_r = platform_regular_file_size(right->fd);
  if (size_l < 0 || size_r < 0 || size_l + size_r < settings.min_bytes) {
    return 0;
  }
  int threads =
      settings.threads > 0 ? settings.threads : platform_processor_count();
  return threads > 1 ? threads : 0;
}

int merge_in_parallel(const MergeJob& job, LineSource* left, LineSource* right,
                      Output* out, const Reporter* r,
                      const ParallelSettings& settings, int threads,
                      ParallelStats* stats) {
  Context c{&job,
            nullptr,
            left,
            right,
            platform_regular_file_size(left->fd),
            platform_regular_file_size(right->fd),
            r->program,
            std::max<int64_t>(8 * settings.range_bytes, int64_t{1} << 20)};
  ProbeFile file_l{left->fd, c.size_l, job.starts_l, job.lengths, job.n};
  ProbeFile file_r{right->fd, c.size_r, job.starts_r, job.lengths, job.n};
  Plan plan = make_plan(file_l, file_r,
                        std::max<int64_t>(settings.range_bytes, 1), threads);
  c.plan = &plan;
  // Nothing to share out.
  if (plan.ranges() < 2) return merge_rest(c, 0, {}, out, r);
  std::vector<Slot> slots(plan.ranges());
  Shared shared;
  size_t workers = std::min(static_cast<size_t>(threads), slots.size());
  // One range more than workers keeps every thread busy while the oldest
  // is written, and bounds what waits in memory.
  size_t window = workers + 1;
  std::vector<std::thread> pool;
  try {
    for (size_t t = 0; t < workers; ++t) {
      pool.emplace_back(work, std::cref(c), &slots, &shared, window);
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones there are do the work.
  }
  size_t fallback = slots.size();
  bool failed_write = false;
  // For the ranges this thread merges itself, when no worker could start.
  Buffers own;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      if (pool.empty()) {
        hold.unlock();
        try {
          merge_range(c, i, &slot, &own);
        } catch (const std::bad_alloc&) {
          slot.vouched = false;
        }
        hold.lock();
        slot.done = true;
      }
      shared.changed.wait(hold, [&] { return slot.done; });
    }
    if (!slot.vouched) {
      fallback = i;
      break;
    }
    output_append(out, std::string_view(slot.out.buf, slot.out.size));
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.written = i + 1;
      shared.spare.push_back(slot.out);
      slot.out = Output();
    }
    shared.changed.notify_all();
    if (out->failed) {
      failed_write = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.stop = true;
  }
  shared.changed.notify_all();
  for (std::thread& t : pool) t.join();
  free_buffers(&own);
  for (Slot& slot : slots) output_close(&slot.out);
  for (Output& spare : shared.spare) output_close(&spare);
  if (stats != nullptr) {
    stats->ranges = slots.size();
    stats->vouched = std::min(fallback, slots.size());
  }
  if (failed_write) return kExitTrouble;
  if (fallback == slots.size()) return kExitOk;
  return merge_rest(c, fallback, slots, out, r);
}
