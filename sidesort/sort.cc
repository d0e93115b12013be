#include "sort.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "keyed/byte_io.h"
#include "keyed/exit_status.h"
#include "keyed/input_file.h"
#include "keyed/line_scan.h"
#include "keyed/line_source.h"
#include "keyed/messages.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/platform_temp.h"
#include "keyed/threads.h"

namespace {

/// One line of a chunk as the sort moves it.
// 16 bytes: the items and their scratch copy are about as large as a file
// of short lines, and their memory is fresh.
struct SortItem {
  /// The bits of the line's key prefix that differ somewhere in the
  /// chunk, the first 64 of them: where two keys differ there, they order
  /// as their prefixes do. While indexing: the prefix's high word.
  uint64_t key;
  /// The line's offset in the chunk above kSpanBits bits, its span (line
  /// end included) below; 0 for a span too long to fit, found again by
  /// scanning. While indexing, in the scratch copy: the prefix's low word.
  uint64_t place;
};

constexpr int kSpanBits = 24;
constexpr uint64_t kSpanMask = (uint64_t{1} << kSpanBits) - 1;
/// The largest chunk whose offsets fit beside a span.
constexpr uint64_t kMaxChunk = uint64_t{1} << (64 - kSpanBits);

uint64_t item_offset(const SortItem& item) { return item.place >> kSpanBits; }

/// The line an item stands for, line end included.
std::string_view item_bytes(const char* data, size_t size,
                            const SortItem& item) {
  size_t offset = static_cast<size_t>(item_offset(item));
  size_t span = static_cast<size_t>(item.place & kSpanMask);
  if (span == 0) {
    ScannedLine line;
    scan_line(data + offset, size - offset, &line);
    span = line.span;
  }
  return std::string_view(data + offset, span);
}

/// The line without its line end (a last line may have none).
std::string_view item_content(const char* data, size_t size,
                              const SortItem& item) {
  std::string_view bytes = item_bytes(data, size, item);
  if (bytes.empty() || bytes.back() != '\n') return bytes;
  return line_before_feed(bytes.data(), bytes.size() - 1);
}

// Cuts field by field: every line here was checked to hold its whole key.
int compare_line_keys(std::string_view a, std::string_view b,
                      const KeyFields& fields) {
  for (int i = 0; i < fields.n; ++i) {
    std::string_view x, y;
    cut_field(a, fields.starts[static_cast<size_t>(i)],
              fields.lengths[static_cast<size_t>(i)], &x);
    cut_field(b, fields.starts[static_cast<size_t>(i)],
              fields.lengths[static_cast<size_t>(i)], &y);
    if (int c = compare_fields(x, y)) return c;
  }
  return 0;
}

/// The merges' order, then input order, for items whose keys' varying
/// bits are the same: their lines decide.
struct LineOrder {
  const char* data;
  size_t size;
  const KeyFields* fields;
  bool operator()(const SortItem& a, const SortItem& b) const {
    int c = compare_line_keys(item_content(data, size, a),
                              item_content(data, size, b), *fields);
    if (c != 0) return c < 0;
    return a.place < b.place;
  }
};

/// A part of a chunk that one thread indexes.
struct Piece {
  const char* data = nullptr;
  size_t begin = 0;
  size_t end = 0;
  /// Where its items go in the chunk's, and where its prefixes go in the
  /// scratch copy.
  SortItem* items = nullptr;
  SortItem* prefixes = nullptr;
  /// Lines in [begin, end), at most: line feeds and bytes 0x1A, plus one
  /// for bytes after the last of them.
  size_t lines = 0;
  size_t made = 0;
  /// The bits in which some prefix differs from the piece's first.
  uint64_t first_high = 0, first_low = 0;
  uint64_t varying_high = 0, varying_low = 0;
  /// Whether every key is KeyPrefix::whole.
  bool whole = true;
  /// The line without a line end, if the piece ends in one.
  bool open = false;
  size_t open_at = 0;
  /// The first key field that a line could not be cut at, or -1.
  int short_field = -1;
  size_t short_size = 0;
  /// Where a byte 0x1A stopped the scan.
  bool stopped = false;
  size_t stop_at = 0;
  /// The line of the piece the 0x1A is on, from 1.
  size_t stop_line = 0;
  bool too_long = false;
};

void count_piece(Piece* piece) {
  const char* p = piece->data + piece->begin;
  size_t n = piece->end - piece->begin;
  piece->lines = count_line_ends(p, n);
  // A piece may end in a line without a line end.
  if (n > 0 && (p[n - 1] | 0x10) != kEndOfInput) ++piece->lines;
}

/// key_prefix where the first field holds the whole prefix: two words,
/// read in the byte order of memcmp.
inline KeyPrefix wide_key_prefix(const std::string_view* key,
                                 const KeyFields& fields) {
  uint64_t words[2];
  std::memcpy(words, key[0].data(), 16);
#if defined(KEYED_LITTLE_ENDIAN)
  words[0] = swap_bytes(words[0]);
  words[1] = swap_bytes(words[1]);
#endif
  KeyPrefix prefix;
  prefix.high = words[0];
  prefix.low = words[1];
  prefix.whole =
      fields.n == 1 && key[0].size() == 16 && fields.lengths[0] == 16;
  return prefix;
}

// |key| has room for every field: a thread must not allocate, as it has
// no way to report running out.
void index_piece(Piece* piece, const KeyFields* fields, std::string_view* key) {
  const char* data = piece->data;
  size_t pos = piece->begin;
  SortItem* to = piece->items;
  SortItem* prefix_to = piece->prefixes;
  uint64_t varying_high = 0, varying_low = 0;
  bool whole = true;
  while (pos < piece->end) {
    ScannedLine line;
    Scan scan = scan_line(data + pos, piece->end - pos, &line);
    if (scan == Scan::kStop) {
      piece->stopped = true;
      piece->stop_at = pos + line.span;
      piece->stop_line = static_cast<size_t>(to - piece->items) + 1;
      if (line.line.empty()) break;
      // The bytes before the 0x1A are a last line without a line end.
    }
    if (line.span > INT32_MAX) {
      piece->too_long = true;
      break;
    }
    int field = extract_key(line.line, *fields, key);
    if (field >= 0) {
      piece->short_field = field;
      piece->short_size = line.line.size();
      break;
    }
    // The common wide key without a call.
    KeyPrefix prefix = key[0].size() >= 16 ? wide_key_prefix(key, *fields)
                                           : key_prefix(key, *fields);
    if (to == piece->items) {
      piece->first_high = prefix.high;
      piece->first_low = prefix.low;
    }
    varying_high |= prefix.high ^ piece->first_high;
    varying_low |= prefix.low ^ piece->first_low;
    whole = whole && prefix.whole;
    prefix_to->key = prefix.high;
    prefix_to->place = prefix.low;
    ++prefix_to;
    uint64_t span = line.span <= kSpanMask ? line.span : 0;
    to->place = static_cast<uint64_t>(pos) << kSpanBits | span;
    ++to;
    if (scan != Scan::kLine) {
      piece->open = true;
      piece->open_at = pos;
      break;
    }
    pos += line.span;
  }
  piece->made = static_cast<size_t>(to - piece->items);
  piece->varying_high = varying_high;
  piece->varying_low = varying_low;
  piece->whole = whole;
}

/// The input, a window at a time: mapped where all the rest fits in one,
/// else read into memory of our own.
// Memory a process touches first is slow here where it was not in use
// just before, as after a large sort: 320 MB took 250-370 ms then, against
// 20 ms right after a run of our own. A mapped file's pages are there
// already. The lines of a mapping are reached through small pages, which
// cost about as much again, but alike every time; read in windows, the
// runs reuse their memory.
struct WindowedInput {
  /// Not ours to close.
  int fd = -1;
  /// A regular file's size when opened, read at offsets, side by side; -1
  /// for a pipe or a device, read as it comes.
  int64_t size = -1;
  int threads = 1;
  /// The file offset of the window's first byte.
  int64_t offset = 0;
  char* buf = nullptr;
  size_t buf_capacity = 0;
  size_t buf_size = 0;
  /// buf came from allocate_pages.
  bool pages = false;
  MappedView view;
  bool map_tried = false;
  bool eof = false;
  int error = 0;
  bool cut_short = false;
};

void input_release_buffer(WindowedInput* in) {
  unmap_file_range(&in->view);
  if (in->pages) {
    free_pages(in->buf, in->buf_capacity);
  } else {
    std::free(in->buf);
  }
  in->buf = nullptr;
  in->buf_capacity = 0;
  in->buf_size = 0;
  in->pages = false;
}

/// Fills the window of a regular file with up to |want| bytes from its
/// offset on. False on a read error.
bool input_fill_at(WindowedInput* in, size_t want, const char** data, size_t* n,
                   bool* at_end) {
  uint64_t left = static_cast<uint64_t>(in->size - in->offset);
  size_t target = left < want ? static_cast<size_t>(left) : want;
  if (target > in->buf_capacity) {
    input_release_buffer(in);
    in->buf = static_cast<char*>(allocate_pages(target));
    if (in->buf == nullptr) throw std::bad_alloc();
    in->buf_capacity = target;
    in->pages = true;
  }
  size_t from = in->buf_size;
  if (from < target) {
    size_t bytes = target - from;
    // A thread a part: each copies and first touches its own pages.
    size_t parts = bytes >= (size_t{16} << 20)
                       ? static_cast<size_t>(in->threads < 1 ? 1 : in->threads)
                       : 1;
    std::vector<int64_t> got(parts);
    std::vector<int> error(parts);
    side_by_side(parts, [&](size_t t) {
      size_t begin = from + part_begin(bytes, t, parts);
      size_t end = from + part_begin(bytes, t + 1, parts);
      got[t] = read_all_at(in->fd, in->buf + begin, end - begin,
                           in->offset + static_cast<int64_t>(begin));
      error[t] = got[t] < 0 ? errno : 0;
    });
    size_t filled = from;
    for (size_t t = 0; t < parts; ++t) {
      if (got[t] < 0) {
        in->error = error[t];
        return false;
      }
      size_t begin = from + part_begin(bytes, t, parts);
      size_t end = from + part_begin(bytes, t + 1, parts);
      if (static_cast<size_t>(got[t]) < end - begin) {
        // Cut short since it was opened, as a mapped file would be.
        in->cut_short = true;
        return false;
      }
      filled = end;
    }
    in->buf_size = filled;
  }
  *data = in->buf;
  *n = target;
  *at_end = in->offset + static_cast<int64_t>(target) == in->size;
  return true;
}

/// Makes the input's bytes from the current offset on available, up to
/// |want| of them. False on a read error.
bool input_window(WindowedInput* in, size_t want, const char** data, size_t* n,
                  bool* at_end) {
  if (in->view.data != nullptr) {
    *data = in->view.data;
    *n = in->view.size;
    *at_end = true;
    return true;
  }
  if (in->size >= 0 && !in->map_tried &&
      static_cast<uint64_t>(in->size - in->offset) <= want) {
    in->map_tried = true;
    size_t left = static_cast<size_t>(in->size - in->offset);
    // The windows read before take no part in a mapped one.
    input_release_buffer(in);
    if (map_file_range(in->fd, in->offset, left, &in->view) &&
        in->view.data != nullptr) {
      return input_window(in, want, data, n, at_end);
    }
  }
  if (in->size >= 0) return input_fill_at(in, want, data, n, at_end);
  if (want > in->buf_capacity) {
    // Grown as the bytes come: a pipe may bring far less than the budget.
    size_t capacity =
        in->buf_capacity == 0 ? size_t{1} << 20 : in->buf_capacity * 2;
    if (capacity > want) capacity = want;
    if (capacity < in->buf_size + 1) capacity = in->buf_size + 1;
    char* buf = static_cast<char*>(std::realloc(in->buf, capacity));
    if (buf == nullptr) throw std::bad_alloc();
    in->buf = buf;
    in->buf_capacity = capacity;
  }
  while (!in->eof && in->buf_size < in->buf_capacity) {
    int64_t got = platform_read(in->fd, in->buf + in->buf_size,
                                in->buf_capacity - in->buf_size);
    if (got < 0) {
      in->error = errno;
      return false;
    }
    if (got == 0) in->eof = true;
    in->buf_size += static_cast<size_t>(got);
    if (in->buf_size == in->buf_capacity && in->buf_capacity < want) {
      // Room for more: the window may reach its full size.
      return input_window(in, want, data, n, at_end);
    }
  }
  *data = in->buf;
  *n = in->buf_size;
  *at_end = in->eof;
  return true;
}

/// Moves past the first |bytes| of the window.
void input_consume(WindowedInput* in, size_t bytes) {
  in->offset += static_cast<int64_t>(bytes);
  if (in->view.data != nullptr) {
    unmap_file_range(&in->view);
    return;
  }
  if (in->size >= 0) {
    // Read again from the new offset: the rest of the window is in the
    // system's cache, and moving it would cost as much.
    in->buf_size = 0;
    return;
  }
  std::memmove(in->buf, in->buf + bytes, in->buf_size - bytes);
  in->buf_size -= bytes;
}

/// Whether the mapped input is shorter than when it was opened: its bytes
/// past the new end then read as zeros up to the end of their page, raise
/// SIGBUS beyond it, and make a write straight from them fail with EFAULT.
bool mapped_input_cut(const WindowedInput* in) {
  return in->view.data != nullptr &&
         platform_regular_file_size(in->fd) < in->size;
}

/// Where a chunk of at most |max_lines| lines ends in a window of |n|
/// bytes: after a line end, or at the window's end when that is the
/// input's. 0 when the window holds no whole line.
size_t chunk_end(const char* p, size_t n, bool at_end, size_t max_lines) {
  size_t count = 0, last = 0, i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t mask = line_end_mask(p + i);
    if (mask == 0) continue;
    size_t here = static_cast<size_t>(popcount(mask));
    if (count + here >= max_lines) {
      for (size_t k = count; k < max_lines; ++k) {
        last = i + static_cast<size_t>(lowest_set_bit(mask)) + 1;
        mask &= mask - 1;
      }
      return last;
    }
    count += here;
    last = i + static_cast<size_t>(highest_set_bit(mask)) + 1;
  }
  for (; i < n; ++i) {
    if ((p[i] | 0x10) != kEndOfInput) continue;
    last = i + 1;
    if (++count == max_lines) return last;
  }
  return at_end ? n : last;
}

struct Progress {
  bool on = false;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;
  const char* program = "";
};

void progress_show(Progress* p, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void progress_show(Progress* p, const char* format, ...) {
  if (!p->on) return;
  auto now = std::chrono::steady_clock::now();
  if (now - p->start < std::chrono::seconds(1)) return;
  if (p->shown && now - p->last < std::chrono::milliseconds(200)) return;
  p->last = now;
  char line[160];
  int at = std::snprintf(line, sizeof line, "\r%s: ", p->program);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), format,
                 args);
  va_end(args);
  // Pads over a longer line before it.
  size_t size = std::strlen(line);
  while (size < 79) line[size++] = ' ';
  platform_write_text(2, line, size);
  p->shown = true;
}

void progress_clear(Progress* p) {
  if (!p->shown) return;
  char blank[82];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', 79);
  blank[80] = '\r';
  platform_write_text(2, blank, 81);
  p->shown = false;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

/// A line of a sorted run and where it starts in the run.
struct RunSample {
  uint64_t offset = 0;
  std::string line;
};

constexpr size_t kSamplesPerRun = 256;
constexpr size_t kLongestSample = 4096;

/// All a run of the program holds.
struct Sorter {
  const SortJob* job = nullptr;
  const Reporter* r = nullptr;
  WindowedInput in;
  std::vector<Piece> pieces;
  /// The chunk's items, and room as large for the sort to move them to.
  SortItem* items = nullptr;
  SortItem* scratch = nullptr;
  size_t capacity = 0;
  /// The line end a last line without one gets: the first line's.
  std::string fill_end;
  bool fill_end_known = false;
  uint64_t lines_before = 0;
  Progress progress;
  /// The runs, one after another in one temporary file.
  int run_fd = -1;
  std::vector<FileRange> runs;
  uint64_t run_bytes = 0;
  /// Lines of each run at even steps, to cut the merge into parts; none
  /// where one was too long to keep or the runs were written in one part.
  std::vector<std::vector<RunSample>> samples;
  bool sampled = true;
  uint64_t sample_bytes = 0;
};

// Reports a fault found while indexing the chunk; false if there was one.
bool check_pieces(Sorter* s, size_t chunk_size, bool chunk_is_all_left) {
  uint64_t line = s->lines_before;
  for (size_t t = 0; t < s->pieces.size(); ++t) {
    const Piece& piece = s->pieces[t];
    LineSource at;
    at.path = s->job->input;
    at.line_number = line + piece.made + 1;
    if (piece.short_field >= 0) {
      size_t f = static_cast<size_t>(piece.short_field);
      progress_clear(&s->progress);
      report_short_line(s->r, &at, piece.short_field, s->job->fields.starts[f],
                        s->job->fields.lengths[f], piece.short_size);
      return false;
    }
    if (piece.too_long) {
      progress_clear(&s->progress);
      report_line_fault(s->r, MessageId::kLineTooLong, s->job->input,
                        static_cast<unsigned long long>(at.line_number));
      return false;
    }
    if (piece.stopped) {
      // The pieces after it may be empty: no line feed led up to them.
      bool last_byte = piece.stop_at + 1 == chunk_size && chunk_is_all_left;
      if (!last_byte) {
        // The merges read no further, so the sorted file would lose the
        // bytes after it.
        progress_clear(&s->progress);
        report_line_fault(
            s->r, MessageId::kEndByteBeforeEnd, s->job->input,
            static_cast<unsigned long long>(line + piece.stop_line));
        return false;
      }
    }
    line += piece.made;
  }
  return true;
}

constexpr ptrdiff_t kPrefetchAhead = 24;

inline void prefetch(const char* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

/// The bits of the prefixes that an item's key keeps: runs of adjacent
/// bits, the high word's first, each from the top down.
struct KeyBits {
  /// Bits kept, at most 64.
  int count = 0;
  /// Every bit in which two prefixes differ is kept.
  bool all = true;
  int runs = 0;
  unsigned char word[64] = {};
  unsigned char shift[64] = {};
  unsigned char width[64] = {};
};

KeyBits choose_key_bits(uint64_t varying_high, uint64_t varying_low) {
  KeyBits k;
  uint64_t words[2] = {varying_high, varying_low};
  int left = 64;
  for (int w = 0; w < 2; ++w) {
    uint64_t m = words[w];
    while (m != 0) {
      if (left == 0) {
        k.all = false;
        break;
      }
      int top = highest_set_bit(m);
      int bottom = top;
      while (bottom > 0 && (m >> (bottom - 1) & 1) != 0) --bottom;
      int width = top - bottom + 1;
      if (width > left) {
        bottom = top - left + 1;
        width = left;
      }
      k.word[k.runs] = static_cast<unsigned char>(w);
      k.shift[k.runs] = static_cast<unsigned char>(bottom);
      k.width[k.runs] = static_cast<unsigned char>(width);
      ++k.runs;
      left -= width;
      m &= width == 64 ? 0 : ~(((uint64_t{1} << width) - 1) << bottom);
    }
  }
  k.count = 64 - left;
  return k;
}

/// The kept bits of a prefix, in their order: two prefixes that differ
/// in them order as these do.
uint64_t key_bits(uint64_t high, uint64_t low, const KeyBits& k) {
  uint64_t key = 0;
  for (int i = 0; i < k.runs; ++i) {
    uint64_t bits = (k.word[i] != 0 ? low : high) >> k.shift[i];
    int width = k.width[i];
    key = width == 64 ? bits
                      : key << width | (bits & ((uint64_t{1} << width) - 1));
  }
  return key;
}

/// Sorts items[0, n) by the low |bits| bits of their keys, keeping the
/// order of equal keys, side by side in |threads| parts. Returns where the
/// sorted items are: |items| or |scratch|.
// Fixed-width keys: a radix sort moves each item a few times, where
// std::sort on the prefixes took 350-390 ms for 2 million lines a thread.
SortItem* radix_sort(SortItem* items, SortItem* scratch, size_t n, int bits,
                     size_t threads) {
  if (bits == 0 || n < 2) return items;
  if (n < 4096) {
    // Offsets rise with input order, so ties on the key go by it.
    std::sort(items, items + n, [](const SortItem& a, const SortItem& b) {
      return a.key != b.key ? a.key < b.key : a.place < b.place;
    });
    return items;
  }
  if (n < (size_t{1} << 16)) threads = 1;
  int passes = (bits + 10) / 11;
  int digit_bits = (bits + passes - 1) / passes;
  size_t buckets = size_t{1} << digit_bits;
  uint64_t mask = buckets - 1;
  // Per part and digit: how many, then where the next one goes.
  std::vector<size_t> counts(threads * buckets);
  SortItem* from = items;
  SortItem* to = scratch;
  for (int pass = 0; pass < passes; ++pass) {
    int shift = pass * digit_bits;
    side_by_side(threads, [&](size_t t) {
      size_t* count = &counts[t * buckets];
      std::fill(count, count + buckets, size_t{0});
      size_t end = part_begin(n, t + 1, threads);
      for (size_t i = part_begin(n, t, threads); i < end; ++i) {
        ++count[(from[i].key >> shift) & mask];
      }
    });
    size_t at = 0;
    bool moves = true;
    for (size_t d = 0; d < buckets && moves; ++d) {
      size_t total = 0;
      for (size_t t = 0; t < threads; ++t) total += counts[t * buckets + d];
      // One digit for all: the pass would move nothing.
      if (total == n) moves = false;
      for (size_t t = 0; t < threads; ++t) {
        size_t count = counts[t * buckets + d];
        counts[t * buckets + d] = at;
        at += count;
      }
    }
    if (!moves) continue;
    side_by_side(threads, [&](size_t t) {
      size_t* next = &counts[t * buckets];
      size_t end = part_begin(n, t + 1, threads);
      for (size_t i = part_begin(n, t, threads); i < end; ++i) {
        const SortItem& item = from[i];
        to[next[(item.key >> shift) & mask]++] = item;
      }
    });
    std::swap(from, to);
  }
  return from;
}

/// Puts each run of items with the same key in the merges' order: their
/// lines decide where the keys' kept bits cannot.
void order_ties(SortItem* items, size_t n, const LineOrder& order,
                size_t threads) {
  if (n < (size_t{1} << 16)) threads = 1;
  // The parts end between runs, found before any part moves an item.
  std::vector<size_t> bounds(threads + 1, n);
  bounds[0] = 0;
  for (size_t t = 1; t < threads; ++t) {
    size_t at = std::max(part_begin(n, t, threads), bounds[t - 1]);
    while (at > 0 && at < n && items[at].key == items[at - 1].key) ++at;
    bounds[t] = at;
  }
  side_by_side(threads, [&](size_t t) {
    for (size_t i = bounds[t], end = bounds[t + 1]; i < end;) {
      size_t j = i + 1;
      while (j < end && items[j].key == items[i].key) ++j;
      if (j - i > 1) std::sort(items + i, items + j, order);
      i = j;
    }
  });
}

/// Reserves the items and their scratch room for |lines| lines.
void reserve_items(Sorter* s, size_t lines) {
  if (lines <= s->capacity) return;
  free_pages(s->items, s->capacity * sizeof(SortItem));
  free_pages(s->scratch, s->capacity * sizeof(SortItem));
  s->capacity = 0;
  s->items = static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  s->scratch = static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  if (s->items == nullptr || s->scratch == nullptr) {
    free_pages(s->items, lines * sizeof(SortItem));
    free_pages(s->scratch, lines * sizeof(SortItem));
    s->items = s->scratch = nullptr;
    throw std::bad_alloc();
  }
  s->capacity = lines;
}

void release_items(Sorter* s) {
  free_pages(s->items, s->capacity * sizeof(SortItem));
  free_pages(s->scratch, s->capacity * sizeof(SortItem));
  s->items = s->scratch = nullptr;
  s->capacity = 0;
}

/// Indexes the pieces side by side: their items, one after another.
void index_chunk(Sorter* s) {
  size_t lines = 0;
  for (const Piece& piece : s->pieces) lines += piece.lines;
  reserve_items(s, lines);
  size_t at = 0;
  for (Piece& piece : s->pieces) {
    piece.items = s->items + at;
    piece.prefixes = s->scratch + at;
    at += piece.lines;
  }
  const KeyFields* fields = &s->job->fields;
  size_t n = static_cast<size_t>(fields->n);
  std::vector<std::string_view> keys(s->pieces.size() * n);
  side_by_side(s->pieces.size(), [s, fields, n, &keys](size_t t) {
    index_piece(&s->pieces[t], fields, &keys[t * n]);
  });
}

/// A chunk's lines in the merges' order, then input order.
struct SortedChunk {
  const SortItem* items = nullptr;
  size_t count = 0;
  /// The offset of the line without a line end, or SIZE_MAX.
  size_t open_at = SIZE_MAX;
  /// The lines were in order already: they go out as they came.
  bool in_order = false;
};

/// Sorts the items of a chunk whose pieces were indexed without a fault:
/// then each piece but the last made as many as it counted, and the items
/// lie one after another.
SortedChunk sort_chunk(Sorter* s, const char* data, size_t size) {
  SortedChunk chunk;
  uint64_t varying_high = 0, varying_low = 0;
  bool whole = true;
  const Piece* first = nullptr;
  for (const Piece& piece : s->pieces) {
    chunk.count += piece.made;
    if (piece.made == 0) continue;
    if (first == nullptr) first = &piece;
    varying_high |= piece.varying_high | (piece.first_high ^ first->first_high);
    varying_low |= piece.varying_low | (piece.first_low ^ first->first_low);
    whole = whole && piece.whole;
    if (piece.open) chunk.open_at = piece.open_at;
  }
  size_t n = chunk.count;
  size_t threads = static_cast<size_t>(s->job->threads);
  if (n < (size_t{1} << 16)) threads = 1;
  KeyBits bits = choose_key_bits(varying_high, varying_low);
  SortItem* items = s->items;
  const SortItem* prefixes = s->scratch;
  // The keys, and whether they already rise: input sorted once and then
  // appended to is common, and is only checked.
  std::vector<char> rising(threads);
  side_by_side(threads, [&](size_t t) {
    size_t begin = part_begin(n, t, threads);
    size_t end = part_begin(n, t + 1, threads);
    bool up = true;
    uint64_t last = 0;
    for (size_t i = begin; i < end; ++i) {
      uint64_t key = key_bits(prefixes[i].key, prefixes[i].place, bits);
      items[i].key = key;
      up = up && (i == begin || key >= last);
      last = key;
    }
    rising[t] = up;
  });
  bool sorted = true;
  for (size_t t = 0; t < threads; ++t) {
    size_t begin = part_begin(n, t, threads);
    sorted = sorted && rising[t] &&
             (t == 0 || begin == 0 || items[begin - 1].key <= items[begin].key);
  }
  SortItem* result = items;
  if (!sorted) result = radix_sort(items, s->scratch, n, bits.count, threads);
  bool exact = bits.all && whole;
  if (!exact) {
    order_ties(result, n, LineOrder{data, size, &s->job->fields}, threads);
  }
  chunk.items = result;
  chunk.in_order = sorted && exact;
  return chunk;
}

/// The line end a line without one gets: the first line's, or CR LF where
/// a line feed alone would make its last byte, a carriage return, part of
/// the line end.
std::string_view added_end(std::string_view line, std::string_view fill) {
  if (fill.empty()) return std::string_view();
  if (!line.empty() && line.back() == '\r') return "\r\n";
  return fill;
}

/// Writes items[0, n) of |chunk| in order. Returns the bytes written;
/// |progress| (may be null) sees how far.
uint64_t write_items(const char* data, size_t size, const SortItem* items,
                     size_t n, size_t open_at, std::string_view fill,
                     Output* out, Progress* progress, uint64_t written_before) {
  uint64_t bytes = 0, shown = 0;
  for (size_t i = 0; i < n; ++i) {
    // The lines are spread over the whole input: asking for one a few
    // lines ahead hides most of the wait for memory.
    if (i + kPrefetchAhead < n) {
      const SortItem& ahead = items[i + kPrefetchAhead];
      const char* p = data + item_offset(ahead);
      prefetch(p);
      prefetch(p + (ahead.place & kSpanMask));
    }
    std::string_view line = item_bytes(data, size, items[i]);
    output_append(out, line);
    bytes += line.size();
    if (item_offset(items[i]) == open_at) {
      std::string_view end = added_end(line, fill);
      output_append(out, end);
      bytes += end.size();
    }
    if (bytes - shown > (uint64_t{16} << 20)) {
      if (out->failed) break;
      shown = bytes;
      if (progress != nullptr) {
        progress_show(progress, "writing: %.0f MiB",
                      mib(written_before + bytes));
      }
    }
  }
  return bytes;
}

/// Keeps a sample of a run until the merge. They live beside the budget:
/// where they would take more than a small part of it, the merge goes
/// without them.
void keep_sample(Sorter* s, std::vector<RunSample>* samples, RunSample sample) {
  s->sample_bytes += sample.line.size() + sizeof sample;
  samples->push_back(std::move(sample));
  uint64_t room = s->job->budget / 16;
  if (room > (uint64_t{4} << 20)) room = uint64_t{4} << 20;
  if (s->sample_bytes > room) s->sampled = false;
}

/// The reading buffer of each of |runs| runs in each of |parts| merges:
/// the budget's share, however small. A buffer grows to the longest line
/// of its run, and a floor above the share made many small runs take far
/// more than the budget.
size_t run_buffer_bytes(uint64_t budget, size_t runs, size_t parts) {
  size_t buffer = static_cast<size_t>(budget / (runs + 1) / parts);
  if (buffer < 64) buffer = 64;
  if (buffer > (size_t{4} << 20)) buffer = size_t{4} << 20;
  return buffer;
}

/// Where one thread writes its part of the output: at its own offset.
struct PositionedFile {
  int fd = -1;
  int64_t offset = 0;
};

bool write_positioned(void* context, const char* data, size_t size) {
  PositionedFile* f = static_cast<PositionedFile*>(context);
  if (!platform_write_all_at(f->fd, data, size, f->offset)) return false;
  f->offset += static_cast<int64_t>(size);
  return true;
}

/// Writes the sorted chunk. Where the output is a file that takes writes
/// at an offset, each thread writes one part of the lines at its place:
/// the copying of lines spread over the whole input is then shared, as
/// the sorting was.
void write_chunk(Sorter* s, const char* data, size_t size,
                 const SortedChunk& chunk, Output* out, int fd,
                 uint64_t* written, std::vector<RunSample>* samples) {
  size_t n = chunk.count;
  size_t parts = static_cast<size_t>(s->job->threads);
  int64_t base = -1;
  if (parts > 1 && n >= 4096 && fd >= 0 && output_flush(out)) {
    base = platform_write_offset(fd);
  }
  std::string_view fill(s->fill_end);
  if (chunk.in_order && n > 0) {
    // One write of the bytes as they are, without gathering the lines.
    const SortItem& last = chunk.items[n - 1];
    std::string_view tail = item_bytes(data, size, last);
    size_t end = static_cast<size_t>(item_offset(last)) + tail.size();
    if (samples != nullptr && s->sampled) {
      for (size_t j = 0; j < kSamplesPerRun && s->sampled; ++j) {
        const SortItem& item = chunk.items[part_begin(n, j, kSamplesPerRun)];
        std::string_view line = item_content(data, size, item);
        if (line.size() > kLongestSample) {
          s->sampled = false;
          break;
        }
        keep_sample(s, samples,
                    RunSample{item_offset(item), std::string(line)});
      }
    }
    output_append(out, std::string_view(data, end));
    std::string_view added;
    if (item_offset(last) == chunk.open_at) added = added_end(tail, fill);
    output_append(out, added);
    *written += end + added.size();
    return;
  }
  if (base < 0) {
    if (samples != nullptr) s->sampled = false;
    *written += write_items(data, size, chunk.items, n, chunk.open_at, fill,
                            out, &s->progress, *written);
    return;
  }
  // The items to take samples at, by their place in the sorted chunk.
  std::vector<size_t> sample_at;
  if (samples != nullptr && s->sampled) {
    for (size_t j = 0; j < kSamplesPerRun; ++j) {
      sample_at.push_back(part_begin(n, j, kSamplesPerRun));
    }
  }
  std::vector<std::vector<RunSample>> part_samples(parts);
  std::vector<char> sampled(parts, 1);
  // The bytes of each part, to know where the next one starts.
  std::vector<int64_t> offsets(parts + 1);
  side_by_side(parts, [&](size_t p) {
    uint64_t bytes = 0;
    size_t begin = part_begin(n, p, parts);
    size_t end = part_begin(n, p + 1, parts);
    auto next_sample =
        std::lower_bound(sample_at.begin(), sample_at.end(), begin);
    for (size_t i = begin; i < end; ++i) {
      const SortItem& item = chunk.items[i];
      if (next_sample != sample_at.end() && *next_sample == i) {
        for (; next_sample != sample_at.end() && *next_sample == i;
             ++next_sample) {
        }
        std::string_view line = item_content(data, size, item);
        if (line.size() > kLongestSample || !sampled[p]) {
          sampled[p] = 0;
        } else {
          try {
            part_samples[p].push_back(RunSample{bytes, std::string(line)});
          } catch (...) {
            sampled[p] = 0;
          }
        }
      }
      size_t span = static_cast<size_t>(item.place & kSpanMask);
      if (span == 0 || item_offset(item) == chunk.open_at) {
        std::string_view line = item_bytes(data, size, item);
        span = line.size();
        if (item_offset(item) == chunk.open_at) {
          span += added_end(line, fill).size();
        }
      }
      bytes += span;
    }
    offsets[p + 1] = static_cast<int64_t>(bytes);
  });
  offsets[0] = base;
  for (size_t p = 0; p < parts; ++p) offsets[p + 1] += offsets[p];
  if (!sample_at.empty()) {
    for (size_t p = 0; p < parts; ++p) {
      s->sampled = s->sampled && sampled[p] != 0;
      for (RunSample& sample : part_samples[p]) {
        sample.offset += static_cast<uint64_t>(offsets[p] - base);
        keep_sample(s, samples, std::move(sample));
      }
    }
  }
  std::vector<PositionedFile> files(parts);
  std::vector<Output> outs(parts);
  for (size_t p = 0; p < parts; ++p) {
    files[p].fd = fd;
    files[p].offset = offsets[p];
    if (!output_open(&outs[p], Sink{write_positioned, &files[p]}, false)) {
      for (size_t q = 0; q < p; ++q) output_close(&outs[q]);
      throw std::bad_alloc();
    }
  }
  uint64_t before = *written;
  Progress* progress = &s->progress;
  side_by_side(parts, [&](size_t p) {
    size_t begin = part_begin(n, p, parts);
    write_items(data, size, chunk.items + begin,
                part_begin(n, p + 1, parts) - begin, chunk.open_at, fill,
                &outs[p], p == 0 ? progress : nullptr, before);
    output_flush(&outs[p]);
  });
  for (size_t p = 0; p < parts; ++p) {
    if (!output_close(&outs[p]) && !out->failed) {
      out->failed = true;
      out->error = outs[p].error;
    }
  }
  // The descriptor's offset is where a sequential writer would have left
  // it, for whatever writes after us.
  if (!platform_seek(fd, offsets[parts]) && !out->failed) {
    out->failed = true;
    out->error = errno;
  }
  *written += static_cast<uint64_t>(offsets[parts] - base);
}

/// Splits a chunk into one piece per thread, at line ends.
void split_chunk(Sorter* s, const char* data, size_t size) {
  size_t threads = static_cast<size_t>(s->job->threads);
  // Small chunks are not worth a thread.
  if (size < (size_t{1} << 20)) threads = 1;
  s->pieces.assign(threads, Piece());
  size_t begin = 0;
  for (size_t t = 0; t < threads; ++t) {
    Piece& piece = s->pieces[t];
    size_t end = t + 1 == threads ? size : size / threads * (t + 1);
    if (end < begin) end = begin;
    if (t + 1 < threads) {
      const char* feed =
          static_cast<const char*>(std::memchr(data + end, '\n', size - end));
      end = feed != nullptr ? static_cast<size_t>(feed - data) + 1 : size;
    }
    piece.data = data;
    piece.begin = begin;
    piece.end = end;
    begin = end;
  }
}

/// Counts the lines of each piece side by side: their sum.
size_t count_chunk(Sorter* s) {
  side_by_side(s->pieces.size(), [s](size_t t) { count_piece(&s->pieces[t]); });
  size_t lines = 0;
  for (const Piece& piece : s->pieces) lines += piece.lines;
  return lines;
}

/// The line end of the input's first line, which a last line without one
/// gets; none when the first line has none, as it is then the only line.
void learn_fill_end(Sorter* s, const char* data, size_t size) {
  if (s->fill_end_known) return;
  s->fill_end_known = true;
  ScannedLine line;
  if (scan_line(data, size, &line) == Scan::kLine) {
    s->fill_end.assign(data + line.line.size(), line.span - line.line.size());
  }
}

void report_run_error(Sorter* s, int error) {
  progress_clear(&s->progress);
  report_path_error(s->r, s->job->temp_folder.c_str(), error);
}

struct MergeProgress {
  Progress* progress;
  size_t runs;
  uint64_t total;
};

void show_merge_progress(void* context, uint64_t written) {
  MergeProgress* m = static_cast<MergeProgress*>(context);
  progress_show(m->progress, "merging %llu runs: %.0f of %.0f MiB",
                static_cast<unsigned long long>(m->runs), mib(written),
                mib(m->total));
}

int merge_sorted_runs(Sorter* s, Output* out, int out_fd, uint64_t budget);

int sort_into(Sorter* s, Output* out, int out_fd) {
  const SortJob& job = *s->job;
  uint64_t budget = job.budget < 256 ? 256 : job.budget;
  // The window of input bytes and the index share the budget: lines of
  // 50 bytes or so fill both about together.
  uint64_t window64 = budget / 8 * 5;
  if (window64 > SIZE_MAX / 2) window64 = SIZE_MAX / 2;
  if (window64 > kMaxChunk / 2) window64 = kMaxChunk / 2;
  size_t window = static_cast<size_t>(window64);
  // An item and its scratch room per line.
  size_t max_lines =
      static_cast<size_t>((budget - budget / 8 * 5) / (2 * sizeof(SortItem)));
  if (max_lines == 0) max_lines = 1;
  uint64_t written = 0;
  size_t want = window;
  for (;;) {
    const char* data;
    size_t n;
    bool at_end;
    if (!input_window(&s->in, want, &data, &n, &at_end)) {
      progress_clear(&s->progress);
      if (s->in.cut_short) {
        report_input_cut_short(s->r, job.input);
      } else {
        report_path_error(s->r, job.input, s->in.error);
      }
      return kExitTrouble;
    }
    if (n == 0) break;
    // The rest of the input in the window: counted side by side, it is
    // one chunk when its lines fit the index, as they mostly do.
    size_t size = 0;
    if (at_end) {
      split_chunk(s, data, n);
      if (count_chunk(s) <= max_lines) size = n;
    }
    if (size == 0) {
      size = chunk_end(data, n, at_end, max_lines);
      if (size == 0) {
        // One line longer than the window: the window grows to hold it.
        want = n < SIZE_MAX / 2 ? n * 2 : SIZE_MAX;
        continue;
      }
      split_chunk(s, data, size);
      count_chunk(s);
    }
    if (!at_end && size == n && data[n - 1] == kEndOfInput) {
      // A pipe that filled the window may end with its 0x1A, or go on:
      // only reading on tells.
      want = n + 1;
      continue;
    }
    learn_fill_end(s, data, size);
    want = window;
    bool last = at_end && size == n;
    if (s->in.size > 0) {
      progress_show(&s->progress, "reading: %.0f of %.0f MiB, %llu runs",
                    mib(static_cast<uint64_t>(s->in.offset)),
                    mib(static_cast<uint64_t>(s->in.size)),
                    static_cast<unsigned long long>(s->runs.size()));
    }
    index_chunk(s);
    if (!check_pieces(s, size, last)) return kExitTrouble;
    for (const Piece& piece : s->pieces) s->lines_before += piece.made;
    SortedChunk chunk = sort_chunk(s, data, size);
    if (last && s->runs.empty()) {
      // All of it in memory: straight out from where the lines are.
      write_chunk(s, data, size, chunk, out, out_fd, &written, nullptr);
      if (mapped_input_cut(&s->in)) {
        // Some lines may be zeros or missing: the cut is the fault to tell,
        // not the output's, and the lines held back stay unwritten.
        out->failed = false;
        out->size = 0;
        progress_clear(&s->progress);
        report_input_cut_short(s->r, job.input);
        return kExitTrouble;
      }
      return kExitOk;
    }
    if (s->run_fd < 0) {
      s->run_fd = create_run_file(job.temp_folder);
      if (s->run_fd < 0) {
        report_run_error(s, errno);
        return kExitTrouble;
      }
    }
    Output run;
    if (!output_open(&run, fd_sink(s->run_fd), false)) throw std::bad_alloc();
    FileRange range;
    range.fd = s->run_fd;
    range.offset = static_cast<int64_t>(s->run_bytes);
    uint64_t run_size = 0;
    s->samples.emplace_back();
    write_chunk(s, data, size, chunk, &run, s->run_fd, &run_size,
                &s->samples.back());
    if (!s->sampled) s->samples.clear();
    bool cut = mapped_input_cut(&s->in);
    if (!output_close(&run) || cut) {
      if (cut) {
        progress_clear(&s->progress);
        report_input_cut_short(s->r, job.input);
      } else {
        report_run_error(s, run.error);
      }
      return kExitTrouble;
    }
    s->run_bytes += run_size;
    range.end = static_cast<int64_t>(s->run_bytes);
    s->runs.push_back(range);
    input_consume(&s->in, size);
    if (last) break;
  }
  if (s->runs.empty()) return kExitOk;
  // The index and the input's pages go back before the merge needs room.
  release_items(s);
  input_release_buffer(&s->in);
  platform_release_free_memory();
  return merge_sorted_runs(s, out, out_fd, budget);
}

/// One run as the merge reads it: its lines, the current one's key prefix.
struct RunLines {
  LineSource source;
  std::string_view line;
  KeyPrefix prefix;
};

enum class Step { kLine, kEnd, kError, kShort };

/// Starts |run| reading |reader| into a buffer of |capacity| bytes.
void start_run_lines(RunLines* run, Reader reader, size_t capacity) {
  // Nothing of a line is needed once the next is read.
  if (!line_source_start(&run->source, "", reader, capacity, 0, nullptr)) {
    throw std::bad_alloc();
  }
}

/// Why |source| gave no line: its end, or a read error with errno set.
Step run_end(const LineSource& source) {
  if (!source.bad) return Step::kEnd;
  if (source.error == ENOMEM) throw std::bad_alloc();
  errno = source.error;
  return Step::kError;
}

/// Moves |run| to its next line and takes its key prefix; |key| has room
/// for every field.
Step next_run_line(RunLines* run, const KeyFields& fields,
                   std::string_view* key) {
  if (!read_line(&run->source, &run->line)) return run_end(run->source);
  if (extract_key(run->line, fields, key) >= 0) return Step::kShort;
  run->prefix = key_prefix(key, fields);
  return Step::kLine;
}

}  // namespace

KeyPrefix key_prefix(const std::string_view* key, const KeyFields& fields) {
  // The fields' bytes one after another, as long as each field is whole
  // (as long as its declared length): then the same byte of two keys
  // belongs to the same field of both. At the first field cut short, zero
  // bytes follow it. Where two prefixes differ first, either both bytes
  // lie within one field, or the key with the zero byte has a field that
  // ends there and is a proper prefix of the other's: both order the keys
  // as compare_keys does. Two keys whose fields are all whole and fit in
  // the prefix are the same bytes field by field when their prefixes are.
  if (key[0].size() >= 16) return wide_key_prefix(key, fields);
  KeyPrefix prefix;
  unsigned char bytes[16] = {0};
  size_t at = 0;
  bool whole = true;
  for (int i = 0; i < fields.n; ++i) {
    std::string_view field = key[i];
    size_t take = field.size() < 16 - at ? field.size() : 16 - at;
    if (take > 0) std::memcpy(bytes + at, field.data(), take);
    at += take;
    int32_t length = fields.lengths[static_cast<size_t>(i)];
    if (length < 0 || field.size() != static_cast<size_t>(length) ||
        take < field.size()) {
      whole = false;
      break;
    }
  }
  for (size_t i = 0; i < 8; ++i) prefix.high = prefix.high << 8 | bytes[i];
  for (size_t i = 8; i < 16; ++i) prefix.low = prefix.low << 8 | bytes[i];
  prefix.whole = whole;
  return prefix;
}

MergeResult merge_runs(Reader* runs, size_t count, const KeyFields& fields,
                       size_t buffer_bytes, Output* out,
                       void (*progress)(void* context, uint64_t written),
                       void* progress_context) {
  if (buffer_bytes < 64) buffer_bytes = 64;
  std::vector<RunLines> cursors(count);
  struct Close {
    std::vector<RunLines>* cursors;
    ~Close() {
      for (RunLines& c : *cursors) line_source_close(&c.source);
    }
  } close_sources{&cursors};
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  // A heap of the runs that still have a line, the first in order on top;
  // equal keys go by run number, which keeps input order.
  std::vector<size_t> heap;
  auto before = [&](size_t a, size_t b) {
    const RunLines& x = cursors[a];
    const RunLines& y = cursors[b];
    if (x.prefix.high != y.prefix.high) return x.prefix.high < y.prefix.high;
    if (x.prefix.low != y.prefix.low) return x.prefix.low < y.prefix.low;
    int c = x.prefix.whole && y.prefix.whole
                ? 0
                : compare_line_keys(x.line, y.line, fields);
    return c != 0 ? c < 0 : a < b;
  };
  auto advance = [&](size_t i) {
    return next_run_line(&cursors[i], fields, key.data());
  };
  auto sift_down = [&](size_t at) {
    size_t n = heap.size();
    for (;;) {
      size_t least = at, l = 2 * at + 1, r = l + 1;
      if (l < n && before(heap[l], heap[least])) least = l;
      if (r < n && before(heap[r], heap[least])) least = r;
      if (least == at) return;
      std::swap(heap[at], heap[least]);
      at = least;
    }
  };
  for (size_t i = 0; i < count; ++i) {
    start_run_lines(&cursors[i], runs[i], buffer_bytes);
    Step step = advance(i);
    if (step == Step::kError) return MergeResult::kReadError;
    if (step == Step::kShort) return MergeResult::kShortLine;
    if (step == Step::kLine) heap.push_back(i);
  }
  for (size_t i = heap.size() / 2; i-- > 0;) sift_down(i);
  uint64_t written = 0, shown = 0;
  while (!heap.empty()) {
    size_t top = heap[0];
    std::string_view raw = current_line_with_end(&cursors[top].source);
    output_append(out, raw);
    written += raw.size();
    Step step = advance(top);
    if (step == Step::kError) return MergeResult::kReadError;
    if (step == Step::kShort) return MergeResult::kShortLine;
    if (step == Step::kEnd) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    sift_down(0);
    if (written - shown > (uint64_t{16} << 20)) {
      // A failed output takes nothing more: no need to go on.
      if (out->failed) break;
      shown = written;
      if (progress != nullptr) progress(progress_context, written);
    }
  }
  return MergeResult::kDone;
}

namespace {

/// Where the first line of a run at or after |from| starts whose key is
/// not before that of |line|: the run's end if none is. -1 on a read
/// error.
int64_t first_not_before(const FileRange& run, int64_t from,
                         std::string_view line, const KeyFields& fields) {
  FileRange range = run;
  range.offset = from;
  RunLines c;
  start_run_lines(&c, range_reader(&range), size_t{64} << 10);
  struct Close {
    LineSource* s;
    ~Close() { line_source_close(s); }
  } close_source{&c.source};
  int64_t at = from;
  while (read_line(&c.source, &c.line)) {
    if (compare_line_keys(c.line, line, fields) >= 0) return at;
    at += static_cast<int64_t>(current_line_with_end(&c.source).size());
  }
  return run_end(c.source) == Step::kError ? -1 : run.end;
}

/// How far the parts of a merge have written, for the progress line.
struct PartProgress {
  MergeProgress* shown;
  /// Shared by the parts: the bytes all have written.
  std::atomic<uint64_t>* written;
  uint64_t counted = 0;
  bool show = false;
};

void count_part_progress(void* context, uint64_t written) {
  PartProgress* p = static_cast<PartProgress*>(context);
  uint64_t all =
      p->written->fetch_add(written - p->counted) + (written - p->counted);
  p->counted = written;
  if (p->show) show_merge_progress(p->shown, all);
}

/// Merges the runs in one part per thread, each part the lines of a range
/// of keys from every run, written at its place in |out_fd|. The samples
/// of the runs choose the ranges, so that the parts are about equal.
/// False, with nothing written, where the output or the runs do not allow
/// it; else |result| holds how it went.
bool merge_in_parts(Sorter* s, Output* out, int out_fd, uint64_t budget,
                    MergeResult* result) {
  size_t parts = static_cast<size_t>(s->job->threads);
  size_t runs = s->runs.size();
  if (parts < 2 || runs < 2 || !s->sampled || s->samples.size() != runs ||
      s->run_bytes < (uint64_t{1} << 20) || out_fd < 0 || !output_flush(out)) {
    return false;
  }
  int64_t base = platform_write_offset(out_fd);
  if (base < 0) return false;
  const KeyFields& fields = s->job->fields;
  auto before = [&fields](const RunSample* a, const RunSample* b) {
    return compare_line_keys(a->line, b->line, fields) < 0;
  };
  std::vector<const RunSample*> all;
  for (const std::vector<RunSample>& run : s->samples) {
    for (const RunSample& sample : run) all.push_back(&sample);
  }
  if (all.empty()) return false;
  std::sort(all.begin(), all.end(), before);
  // Where part t starts in run r: bounds[t * runs + r].
  std::vector<int64_t> bounds((parts + 1) * runs);
  for (size_t r = 0; r < runs; ++r) {
    bounds[r] = s->runs[r].offset;
    bounds[parts * runs + r] = s->runs[r].end;
  }
  for (size_t t = 1; t < parts; ++t) {
    const RunSample* split = all[part_begin(all.size(), t, parts)];
    for (size_t r = 0; r < runs; ++r) {
      // From the last sample before the split: the lines after it, up to
      // the next sample, are all that need reading.
      const std::vector<RunSample>& samples = s->samples[r];
      auto after =
          std::lower_bound(samples.begin(), samples.end(), split,
                           [&](const RunSample& a, const RunSample* b) {
                             return before(&a, b);
                           });
      int64_t from = s->runs[r].offset;
      if (after != samples.begin()) {
        from += static_cast<int64_t>((after - 1)->offset);
      } else if (!samples.empty() && samples.front().offset == 0) {
        // The run's first line is not before the split.
        bounds[t * runs + r] = std::max(from, bounds[(t - 1) * runs + r]);
        continue;
      }
      from = std::max(from, bounds[(t - 1) * runs + r]);
      int64_t at = first_not_before(s->runs[r], from, split->line, fields);
      if (at < 0) {
        *result = MergeResult::kReadError;
        return true;
      }
      bounds[t * runs + r] = at;
    }
  }
  std::vector<int64_t> offsets(parts + 1);
  offsets[0] = base;
  for (size_t t = 0; t < parts; ++t) {
    int64_t bytes = 0;
    for (size_t r = 0; r < runs; ++r) {
      bytes += bounds[(t + 1) * runs + r] - bounds[t * runs + r];
    }
    offsets[t + 1] = offsets[t] + bytes;
  }
  // Each part's ranges of the runs, and its output.
  std::vector<FileRange> ranges(parts * runs);
  std::vector<PositionedFile> files(parts);
  std::vector<Output> outs(parts);
  for (size_t t = 0; t < parts; ++t) {
    for (size_t r = 0; r < runs; ++r) {
      FileRange& range = ranges[t * runs + r];
      range.fd = s->run_fd;
      range.offset = bounds[t * runs + r];
      range.end = bounds[(t + 1) * runs + r];
    }
    files[t].fd = out_fd;
    files[t].offset = offsets[t];
    if (!output_open(&outs[t], Sink{write_positioned, &files[t]}, false)) {
      for (size_t q = 0; q < t; ++q) output_close(&outs[q]);
      throw std::bad_alloc();
    }
  }
  size_t buffer = run_buffer_bytes(budget, runs, parts);
  MergeProgress shown{&s->progress, runs, s->run_bytes};
  std::atomic<uint64_t> written{0};
  std::vector<PartProgress> progress(parts, PartProgress{&shown, &written});
  progress[0].show = true;
  std::vector<MergeResult> results(parts, MergeResult::kDone);
  std::vector<int> errors(parts);
  std::vector<char> no_memory(parts);
  side_by_side(parts, [&](size_t t) {
    try {
      std::vector<Reader> readers(runs);
      for (size_t r = 0; r < runs; ++r) {
        readers[r] = range_reader(&ranges[t * runs + r]);
      }
      results[t] = merge_runs(readers.data(), runs, fields, buffer, &outs[t],
                              count_part_progress, &progress[t]);
      errors[t] = errno;
      output_flush(&outs[t]);
    } catch (...) {
      no_memory[t] = 1;
    }
  });
  for (size_t t = 0; t < parts; ++t) {
    if (!output_close(&outs[t]) && !out->failed) {
      out->failed = true;
      out->error = outs[t].error;
    }
  }
  for (size_t t = 0; t < parts; ++t) {
    if (no_memory[t]) throw std::bad_alloc();
  }
  *result = MergeResult::kDone;
  for (size_t t = 0; t < parts && *result == MergeResult::kDone; ++t) {
    *result = results[t];
    errno = errors[t];
  }
  if (!platform_seek(out_fd, offsets[parts]) && !out->failed) {
    out->failed = true;
    out->error = errno;
  }
  return true;
}

int merge_sorted_runs(Sorter* s, Output* out, int out_fd, uint64_t budget) {
  MergeResult result = MergeResult::kDone;
  if (!merge_in_parts(s, out, out_fd, budget, &result)) {
    std::vector<Reader> readers(s->runs.size());
    for (size_t i = 0; i < s->runs.size(); ++i) {
      readers[i] = range_reader(&s->runs[i]);
    }
    size_t buffer = run_buffer_bytes(budget, s->runs.size(), 1);
    MergeProgress m{&s->progress, s->runs.size(), s->run_bytes};
    result = merge_runs(readers.data(), readers.size(), s->job->fields, buffer,
                        out, show_merge_progress, &m);
  }
  if (result == MergeResult::kReadError) {
    report_run_error(s, errno);
    return kExitTrouble;
  }
  if (result == MergeResult::kShortLine) {
    report_run_error(s, EILSEQ);
    return kExitTrouble;
  }
  return kExitOk;
}

}  // namespace

uint64_t default_budget() {
  uint64_t memory = physical_memory_bytes();
  uint64_t budget = memory / 2;
  if (budget < (uint64_t{64} << 20)) budget = uint64_t{64} << 20;
  // A 32-bit process cannot map or index more than a part of its space.
  if (sizeof(void*) < 8 && budget > (uint64_t{1} << 30)) {
    budget = uint64_t{1} << 30;
  }
  return budget;
}

int sort_file(const SortJob& job, Output* out, const Reporter* r) {
  Sorter s;
  s.job = &job;
  s.r = r;
  s.progress.on = job.progress;
  s.progress.program = r->program;
  s.progress.start = std::chrono::steady_clock::now();
  InputFile input;
  bool opened =
      input_open(&input, job.input, SIZE_MAX, r, job.output == nullptr);
  struct Close {
    Sorter* s;
    InputFile* file;
    ~Close() {
      input_release_buffer(&s->in);
      input_close(file);
      release_items(s);
      if (s->run_fd >= 0) platform_close(s->run_fd);
      progress_clear(&s->progress);
    }
  } close_all{&s, &input};
  if (!opened) return kExitTrouble;
  s.in.fd = input.fd;
  s.in.size = input.size;
  // An empty regular file may be one of the system's that tell no size.
  if (s.in.size == 0) s.in.size = -1;
  s.in.threads = job.threads;
  if (s.in.size > 0) {
    // Made now: the signal that tells of it can format nothing.
    std::string message;
    Reporter capture = *r;
    capture.out = nullptr;
    capture.err = string_sink(&message);
    report_input_cut_short(&capture, job.input);
    set_cut_short_message(message);
  }
  if (job.output == nullptr) return sort_into(&s, out, 1);

  if (output_is_input_stream(job.output, s.in.fd)) {
    // Opened for writing, a pipe we read would never end.
    report_input_is_output(r, job.input);
    return kExitTrouble;
  }
  std::string temp;
  int fd = create_output_beside(job.output, &temp);
  if (fd < 0) {
    report_path_error(r, job.output, errno);
    return kExitTrouble;
  }
  Output file;
  int status = kExitTrouble;
  try {
    if (!output_open(&file, fd_sink(fd), false)) throw std::bad_alloc();
    status = sort_into(&s, &file, fd);
  } catch (...) {
    output_close(&file);
    discard_output(fd, temp);
    throw;
  }
  bool wrote = output_close(&file);
  if (status != kExitOk) {
    discard_output(fd, temp);
    return status;
  }
  if (!wrote) {
    report_path_error(r, job.output, file.error);
    discard_output(fd, temp);
    return kExitTrouble;
  }
  // Windows renames nothing over a file that is open.
  input_release_buffer(&s.in);
  input_close(&input);
  if (!finish_output(fd, temp, job.output)) {
    report_path_error(r, job.output, errno);
    return kExitTrouble;
  }
  return kExitOk;
}
