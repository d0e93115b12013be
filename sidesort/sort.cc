#include "sort.h"

#include <errno.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "keyed/exit_status.h"
#include "keyed/line_scan.h"
#include "keyed/line_source.h"
#include "keyed/messages.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/threads.h"
#include "sort_platform.h"

namespace {

/// One line of the input: where it is, and the first bytes of its key.
// 32 bytes: the index of a file of short lines is about as large as the
// file, and its memory is fresh.
struct SortEntry {
  uint64_t high;
  uint64_t low;
  uint64_t offset;
  /// The line without its line end, and with it: equal when it has none.
  uint32_t length;
  uint32_t span : 31;
  /// KeyPrefix::whole.
  uint32_t whole : 1;
};

std::string_view content(const char* data, const SortEntry& e) {
  return std::string_view(data + e.offset, e.length);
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

/// The merges' order, then input order: a total order, so any sort gives
/// the one stable result.
struct EntryOrder {
  const char* data;
  const KeyFields* fields;
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (!(a.whole && b.whole)) {
      int c = compare_line_keys(content(data, a), content(data, b), *fields);
      if (c != 0) return c < 0;
    }
    return a.offset < b.offset;
  }
};

/// Sorts the index by |order|, a total order: the one result is the
/// stable one.
// An in-place radix sort on the prefix bytes (skipping bytes all entries
// share) measured no faster on random keys (700-810 ms against 740-800 ms
// for 2 million entries a thread) and slower on sorted (300 against 200)
// and reversed input (530 against 155). Input already in order, common
// for a file sorted once and appended to, is only checked.
void sort_entries(SortEntry* a, size_t n, const EntryOrder& order) {
  if (std::is_sorted(a, a + n, order)) return;
  std::sort(a, a + n, order);
}

int popcount(uint64_t x) {
#if defined(__GNUC__)
  return __builtin_popcountll(x);
#else
  return static_cast<int>(std::bitset<64>(x).count());
#endif
}

int highest_set_bit(uint64_t x) {
#if defined(__GNUC__)
  return 63 - __builtin_clzll(x);
#else
  int bit = 0;
  while (x >>= 1) ++bit;
  return bit;
#endif
}

/// Line feeds (and bytes 0x1A) in p[0, n).
size_t count_line_ends(const char* p, size_t n) {
  size_t count = 0, i = 0;
  for (; i + 64 <= n; i += 64)
    count += static_cast<size_t>(popcount(line_end_mask(p + i)));
  for (; i < n; ++i) count += (p[i] | 0x10) == kEndOfInput;
  return count;
}

/// A part of a chunk that one thread indexes and sorts.
struct Piece {
  const char* data = nullptr;
  size_t begin = 0;
  size_t end = 0;
  SortEntry* entries = nullptr;
  size_t capacity = 0;
  /// Lines in [begin, end), at most: line feeds and bytes 0x1A, plus one.
  size_t lines = 0;
  size_t made = 0;
  /// The first key field that a line could not be cut at, or -1.
  int short_field = -1;
  size_t short_size = 0;
  /// Where a byte 0x1A stopped the scan.
  bool stopped = false;
  size_t stop_at = 0;
  /// The line of the piece the 0x1A is on, from 1.
  size_t stop_line = 0;
  bool too_long = false;
  bool no_memory = false;
};

void count_piece(Piece* piece) {
  piece->lines =
      count_line_ends(piece->data + piece->begin, piece->end - piece->begin) +
      1;
}

void index_piece(Piece* piece, const KeyFields* fields) {
  size_t lines = piece->lines;
  if (lines > piece->capacity) {
    free_pages(piece->entries, piece->capacity * sizeof(SortEntry));
    piece->entries =
        static_cast<SortEntry*>(allocate_pages(lines * sizeof(SortEntry)));
    piece->capacity = piece->entries != nullptr ? lines : 0;
    if (piece->entries == nullptr) {
      piece->no_memory = true;
      return;
    }
  }
  std::vector<std::string_view> key(static_cast<size_t>(fields->n));
  const char* data = piece->data;
  size_t pos = piece->begin;
  SortEntry* to = piece->entries;
  while (pos < piece->end) {
    ScannedLine line;
    Scan scan = scan_line(data + pos, piece->end - pos, &line);
    if (scan == Scan::kStop) {
      piece->stopped = true;
      piece->stop_at = pos + line.span;
      piece->stop_line = static_cast<size_t>(to - piece->entries) + 1;
      if (line.line.empty()) break;
      // The bytes before the 0x1A are a last line without a line end.
    }
    if (line.span > INT32_MAX) {
      piece->too_long = true;
      break;
    }
    int field = extract_key(line.line, *fields, key.data());
    if (field >= 0) {
      piece->short_field = field;
      piece->short_size = line.line.size();
      break;
    }
    KeyPrefix prefix = key_prefix(key.data(), *fields);
    to->high = prefix.high;
    to->low = prefix.low;
    to->whole = prefix.whole ? 1 : 0;
    to->offset = pos;
    to->length = static_cast<uint32_t>(line.line.size());
    to->span = static_cast<uint32_t>(line.span & 0x7FFFFFFFu);
    ++to;
    if (scan == Scan::kStop) break;
    pos += line.span;
  }
  piece->made = static_cast<size_t>(to - piece->entries);
  if (piece->short_field >= 0 || piece->too_long) return;
  sort_entries(piece->entries, piece->made, EntryOrder{data, fields});
}

/// The input, a window at a time: mapped where it can be, else read.
struct InputFile {
  const char* path = "";
  int fd = -1;
  /// -1 where the size is not known (a pipe).
  int64_t size = -1;
  bool mapping = false;
  /// The file offset of the window's first byte.
  int64_t offset = 0;
  MappedView view;
  char* buf = nullptr;
  size_t buf_capacity = 0;
  size_t buf_size = 0;
  bool eof = false;
  int error = 0;
};

/// Makes the input's bytes from the current offset on available, up to
/// |want| of them. False on a read error.
bool input_window(InputFile* in, size_t want, const char** data, size_t* n,
                  bool* at_end) {
  if (in->mapping) {
    unmap_file_range(&in->view);
    int64_t left = in->size - in->offset;
    size_t size =
        left < static_cast<int64_t>(want) ? static_cast<size_t>(left) : want;
    if (map_file_range(in->fd, in->offset, size, &in->view)) {
      *data = in->view.data;
      *n = size;
      *at_end = size == static_cast<size_t>(left);
      return true;
    }
    // A file that cannot be mapped is read instead.
    in->mapping = false;
  }
  if (want > in->buf_capacity) {
    // Grown as the bytes come: a pipe may bring far less than the budget.
    size_t capacity =
        in->buf_capacity == 0 ? size_t{1} << 20 : in->buf_capacity * 2;
    if (in->size >= 0) {
      // One byte more than is left, so that the read that finds the end
      // fits.
      uint64_t left = static_cast<uint64_t>(in->size - in->offset) + 1;
      capacity = left < want ? static_cast<size_t>(left) : want;
    }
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
void input_consume(InputFile* in, size_t bytes) {
  in->offset += static_cast<int64_t>(bytes);
  if (in->mapping) return;
  std::memmove(in->buf, in->buf + bytes, in->buf_size - bytes);
  in->buf_size -= bytes;
}

void input_close(InputFile* in) {
  unmap_file_range(&in->view);
  std::free(in->buf);
  in->buf = nullptr;
  if (in->fd >= 0) platform_close(in->fd);
  in->fd = -1;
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

/// All a run of the program holds.
struct Sorter {
  const SortJob* job = nullptr;
  const Reporter* r = nullptr;
  InputFile in;
  std::vector<Piece> pieces;
  /// The line end a last line without one gets: the first line's.
  std::string fill_end;
  bool fill_end_known = false;
  uint64_t lines_before = 0;
  Progress progress;
  /// The runs, one after another in one temporary file.
  int run_fd = -1;
  std::vector<FileRange> runs;
  uint64_t run_bytes = 0;
};

// Reports a fault found while indexing the chunk; false if there was one.
bool check_pieces(Sorter* s, size_t chunk_size, bool chunk_is_all_left) {
  uint64_t line = s->lines_before;
  for (size_t t = 0; t < s->pieces.size(); ++t) {
    const Piece& piece = s->pieces[t];
    if (piece.no_memory) throw std::bad_alloc();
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
      bool last_byte = t + 1 == s->pieces.size() &&
                       piece.stop_at + 1 == chunk_size && chunk_is_all_left;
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

/// Parts of the sorted pieces, one range of each, to be merged.
struct Ranges {
  std::vector<const SortEntry*> next, end;
};

/// The line end a line without one gets: the first line's, or CR LF where
/// a line feed alone would make its last byte, a carriage return, part of
/// the line end.
std::string_view added_end(const char* data, const SortEntry& e,
                           std::string_view fill) {
  if (e.span != e.length || fill.empty()) return std::string_view();
  if (e.length > 0 && data[e.offset + e.length - 1] == '\r') return "\r\n";
  return fill;
}

/// Writes the lines of |ranges| in order, merging them on the way out.
/// Returns the bytes written; |progress| (may be null) sees how far.
uint64_t merge_ranges(const char* data, const KeyFields& fields,
                      std::string_view fill, Ranges* ranges, Output* out,
                      Progress* progress, uint64_t written_before) {
  EntryOrder order{data, &fields};
  size_t count = ranges->next.size();
  std::vector<const SortEntry*>& next = ranges->next;
  std::vector<const SortEntry*>& end = ranges->end;
  uint64_t bytes = 0, shown = 0;
  for (;;) {
    size_t best = count;
    for (size_t t = 0; t < count; ++t) {
      if (next[t] == end[t]) continue;
      if (best == count || order(*next[t], *next[best])) best = t;
    }
    if (best == count) break;
    const SortEntry* e = next[best];
    // Runs of one piece go out without asking the others each time.
    const SortEntry* stop = end[best];
    for (;;) {
      // The lines are spread over the whole input: asking for one a few
      // lines ahead hides most of the wait for memory.
      if (stop - e > kPrefetchAhead) {
        const SortEntry& ahead = e[kPrefetchAhead];
        prefetch(data + ahead.offset);
        prefetch(data + ahead.offset + ahead.span - 1);
      }
      output_append(out, std::string_view(data + e->offset, e->span));
      std::string_view line_end = added_end(data, *e, fill);
      output_append(out, line_end);
      bytes += e->span + line_end.size();
      ++e;
      if (e == stop) break;
      bool still_first = true;
      for (size_t t = 0; t < count && still_first; ++t) {
        if (t != best && next[t] != end[t] && order(*next[t], *e)) {
          still_first = false;
        }
      }
      if (!still_first) break;
    }
    next[best] = e;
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

/// Where one thread writes its part of the output: at its own offset.
struct PositionedFile {
  int fd = -1;
  int64_t offset = 0;
};

bool write_positioned(void* context, const char* data, size_t size) {
  PositionedFile* f = static_cast<PositionedFile*>(context);
  if (!write_file_at(f->fd, data, size, f->offset)) return false;
  f->offset += static_cast<int64_t>(size);
  return true;
}

/// Writes the chunk's lines in order. Where the output is a file that
/// takes writes at an offset, each thread merges one key range of the
/// pieces and writes it at its place: the copying of lines spread over
/// the whole input is then shared, as the sorting was.
void write_sorted(Sorter* s, const char* data, Output* out, int fd,
                  uint64_t* written) {
  size_t count = s->pieces.size();
  size_t total = 0, largest = 0;
  for (size_t t = 0; t < count; ++t) {
    total += s->pieces[t].made;
    if (s->pieces[t].made > s->pieces[largest].made) largest = t;
  }
  size_t parts = static_cast<size_t>(s->job->threads);
  int64_t base = -1;
  if (parts > 1 && total >= 4096 && fd >= 0 && output_flush(out)) {
    base = file_write_offset(fd);
  }
  if (base < 0) parts = 1;
  std::vector<Ranges> ranges(parts);
  EntryOrder order{data, &s->job->fields};
  const Piece& split = s->pieces[largest];
  for (size_t p = 0; p < parts; ++p) {
    for (size_t t = 0; t < count; ++t) {
      const Piece& piece = s->pieces[t];
      const SortEntry* first = piece.entries;
      const SortEntry* begin = first;
      const SortEntry* end = first + piece.made;
      // The parts meet at entries of the largest piece, and the order is
      // total: every entry falls in exactly one part.
      if (p > 0) {
        begin = std::lower_bound(begin, end,
                                 split.entries[split.made * p / parts], order);
      }
      if (p + 1 < parts) {
        end = std::lower_bound(
            first, end, split.entries[split.made * (p + 1) / parts], order);
      }
      ranges[p].next.push_back(begin);
      ranges[p].end.push_back(end < begin ? begin : end);
    }
  }
  std::string_view fill(s->fill_end);
  if (parts == 1) {
    *written += merge_ranges(data, s->job->fields, fill, &ranges[0], out,
                             &s->progress, *written);
    return;
  }
  // The bytes of each part, to know where the next one starts.
  std::vector<int64_t> offsets(parts + 1);
  offsets[0] = base;
  for (size_t p = 0; p < parts; ++p) {
    uint64_t bytes = 0;
    for (size_t t = 0; t < count; ++t) {
      for (const SortEntry* e = ranges[p].next[t]; e != ranges[p].end[t]; ++e) {
        bytes += e->span + added_end(data, *e, fill).size();
      }
    }
    offsets[p + 1] = offsets[p] + static_cast<int64_t>(bytes);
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
  const KeyFields* fields = &s->job->fields;
  {
    ThreadGroup group;
    for (size_t p = 1; p < parts; ++p) {
      Ranges* r = &ranges[p];
      Output* o = &outs[p];
      auto body = [data, fields, fill, r, o] {
        merge_ranges(data, *fields, fill, r, o, nullptr, 0);
        output_flush(o);
      };
      if (!group.launch(body)) body();
    }
    merge_ranges(data, *fields, fill, &ranges[0], &outs[0], &s->progress,
                 *written);
    output_flush(&outs[0]);
  }
  for (size_t p = 0; p < parts; ++p) {
    if (!output_close(&outs[p]) && !out->failed) {
      out->failed = true;
      out->error = outs[p].error;
    }
  }
  // The descriptor's offset is where a sequential writer would have left
  // it, for whatever writes after us.
  if (!set_file_offset(fd, offsets[parts]) && !out->failed) {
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
  if (s->pieces.size() < threads) s->pieces.resize(threads);
  while (s->pieces.size() > threads) {
    free_pages(s->pieces.back().entries,
               s->pieces.back().capacity * sizeof(SortEntry));
    s->pieces.pop_back();
  }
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
    SortEntry* entries = piece.entries;
    size_t capacity = piece.capacity;
    piece = Piece();
    piece.entries = entries;
    piece.capacity = capacity;
    piece.data = data;
    piece.begin = begin;
    piece.end = end;
    begin = end;
  }
}

/// Runs |step| on every piece, side by side.
template <typename Step>
void for_each_piece(Sorter* s, Step step) {
  ThreadGroup group;
  for (size_t t = 1; t < s->pieces.size(); ++t) {
    Piece* piece = &s->pieces[t];
    if (!group.launch([piece, step] { step(piece); })) step(piece);
  }
  step(&s->pieces[0]);
}

/// Counts the lines of each piece side by side: their sum.
size_t count_chunk(Sorter* s) {
  for_each_piece(s, count_piece);
  size_t lines = 0;
  for (const Piece& piece : s->pieces) lines += piece.lines;
  return lines;
}

/// Indexes and sorts the pieces side by side.
void sort_chunk(Sorter* s) {
  const KeyFields* fields = &s->job->fields;
  for_each_piece(s, [fields](Piece* piece) { index_piece(piece, fields); });
}

void release_pieces(Sorter* s) {
  for (Piece& piece : s->pieces) {
    free_pages(piece.entries, piece.capacity * sizeof(SortEntry));
  }
  s->pieces.clear();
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

int sort_into(Sorter* s, Output* out, int out_fd) {
  const SortJob& job = *s->job;
  uint64_t budget = job.budget < 256 ? 256 : job.budget;
  // The window of input bytes and the index share the budget: lines of
  // 50 bytes or so fill both about together.
  uint64_t window64 = budget / 8 * 5;
  if (window64 > SIZE_MAX / 2) window64 = SIZE_MAX / 2;
  size_t window = static_cast<size_t>(window64);
  size_t max_lines =
      static_cast<size_t>((budget - window64) / sizeof(SortEntry));
  if (max_lines == 0) max_lines = 1;
  uint64_t written = 0;
  size_t want = window;
  for (;;) {
    const char* data;
    size_t n;
    bool at_end;
    if (!input_window(&s->in, want, &data, &n, &at_end)) {
      progress_clear(&s->progress);
      report_path_error(s->r, job.input, s->in.error);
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
    learn_fill_end(s, data, size);
    want = window;
    bool last = at_end && size == n;
    if (s->in.size > 0) {
      progress_show(&s->progress, "reading: %.0f of %.0f MiB, %llu runs",
                    mib(static_cast<uint64_t>(s->in.offset)),
                    mib(static_cast<uint64_t>(s->in.size)),
                    static_cast<unsigned long long>(s->runs.size()));
    }
    sort_chunk(s);
    if (!check_pieces(s, size, last)) return kExitTrouble;
    for (const Piece& piece : s->pieces) s->lines_before += piece.made;
    if (last && s->runs.empty()) {
      // All of it in memory: straight out from where the lines are.
      write_sorted(s, data, out, out_fd, &written);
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
    write_sorted(s, data, &run, -1, &run_size);
    if (!output_close(&run)) {
      report_run_error(s, run.error);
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
  release_pieces(s);
  unmap_file_range(&s->in.view);
  std::free(s->in.buf);
  s->in.buf = nullptr;
  platform_release_free_memory();
  std::vector<Reader> readers(s->runs.size());
  for (size_t i = 0; i < s->runs.size(); ++i) {
    readers[i] = range_reader(&s->runs[i]);
  }
  size_t buffer = static_cast<size_t>(budget / (s->runs.size() + 1));
  // The budget's share, however small: a buffer grows to the longest line
  // of its run, and a floor above the share made many small runs take far
  // more than the budget.
  if (buffer < 64) buffer = 64;
  if (buffer > (size_t{4} << 20)) buffer = size_t{4} << 20;
  MergeProgress m{&s->progress, s->runs.size(), s->run_bytes};
  MergeResult result = merge_runs(readers.data(), readers.size(), job.fields,
                                  buffer, out, show_merge_progress, &m);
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

/// One run as the merge reads it: a buffer of its bytes and its current
/// line.
struct RunCursor {
  Reader reader;
  char* buf = nullptr;
  size_t capacity = 0;
  size_t begin = 0;
  size_t end = 0;
  bool eof = false;
  std::string_view line;
  std::string_view raw;
  KeyPrefix prefix;
};

enum class Step { kLine, kEnd, kError, kShort };

Step cursor_next(RunCursor* c) {
  for (;;) {
    if (c->begin < c->end) {
      ScannedLine line;
      Scan scan = scan_line(c->buf + c->begin, c->end - c->begin, &line);
      if (scan == Scan::kLine || (c->eof && scan == Scan::kMore)) {
        c->line = line.line;
        c->raw = std::string_view(c->buf + c->begin, line.span);
        c->begin += line.span;
        return Step::kLine;
      }
      if (scan == Scan::kStop) {
        // The rule for every input: nothing after a 0x1A is read.
        c->begin = c->end;
        c->eof = true;
        if (!line.line.empty()) {
          c->line = line.line;
          c->raw = line.line;
          return Step::kLine;
        }
        return Step::kEnd;
      }
    }
    if (c->eof) return Step::kEnd;
    std::memmove(c->buf, c->buf + c->begin, c->end - c->begin);
    c->end -= c->begin;
    c->begin = 0;
    if (c->end == c->capacity) {
      size_t capacity = c->capacity * 2;
      char* buf = static_cast<char*>(std::realloc(c->buf, capacity));
      if (buf == nullptr) throw std::bad_alloc();
      c->buf = buf;
      c->capacity = capacity;
    }
    int64_t got = c->reader.read(c->reader.context, c->buf + c->end,
                                 c->capacity - c->end);
    if (got < 0) return Step::kError;
    if (got == 0) c->eof = true;
    c->end += static_cast<size_t>(got);
  }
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
  KeyPrefix prefix;
  if (key[0].size() >= 16) {
    // A first field of 16 bytes and more holds the whole prefix: two
    // words, read in the byte order of memcmp.
    uint64_t words[2];
    std::memcpy(words, key[0].data(), 16);
#if defined(KEYED_LITTLE_ENDIAN)
    words[0] = swap_bytes(words[0]);
    words[1] = swap_bytes(words[1]);
#endif
    prefix.high = words[0];
    prefix.low = words[1];
    prefix.whole =
        fields.n == 1 && key[0].size() == 16 && fields.lengths[0] == 16;
    return prefix;
  }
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
  std::vector<RunCursor> cursors(count);
  struct Free {
    std::vector<RunCursor>* cursors;
    ~Free() {
      for (RunCursor& c : *cursors) std::free(c.buf);
    }
  } free_buffers{&cursors};
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  // A heap of the runs that still have a line, the first in order on top;
  // equal keys go by run number, which keeps input order.
  std::vector<size_t> heap;
  auto before = [&](size_t a, size_t b) {
    const RunCursor& x = cursors[a];
    const RunCursor& y = cursors[b];
    if (x.prefix.high != y.prefix.high) return x.prefix.high < y.prefix.high;
    if (x.prefix.low != y.prefix.low) return x.prefix.low < y.prefix.low;
    int c = x.prefix.whole && y.prefix.whole
                ? 0
                : compare_line_keys(x.line, y.line, fields);
    return c != 0 ? c < 0 : a < b;
  };
  auto advance = [&](size_t i) {
    Step step = cursor_next(&cursors[i]);
    if (step != Step::kLine) return step;
    if (extract_key(cursors[i].line, fields, key.data()) >= 0) {
      return Step::kShort;
    }
    cursors[i].prefix = key_prefix(key.data(), fields);
    return Step::kLine;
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
    RunCursor& c = cursors[i];
    c.reader = runs[i];
    c.buf = static_cast<char*>(std::malloc(buffer_bytes));
    if (c.buf == nullptr) throw std::bad_alloc();
    c.capacity = buffer_bytes;
    Step step = advance(i);
    if (step == Step::kError) return MergeResult::kReadError;
    if (step == Step::kShort) return MergeResult::kShortLine;
    if (step == Step::kLine) heap.push_back(i);
  }
  for (size_t i = heap.size() / 2; i-- > 0;) sift_down(i);
  uint64_t written = 0, shown = 0;
  while (!heap.empty()) {
    size_t top = heap[0];
    RunCursor& c = cursors[top];
    output_append(out, c.raw);
    written += c.raw.size();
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
  s.in.path = job.input;
  s.in.fd = platform_open_read(job.input);
  if (s.in.fd < 0) {
    report_path_error(r, job.input, errno);
    return kExitTrouble;
  }
  struct Close {
    Sorter* s;
    ~Close() {
      input_close(&s->in);
      release_pieces(s);
      if (s->run_fd >= 0) platform_close(s->run_fd);
      progress_clear(&s->progress);
    }
  } close_all{&s};
  if (job.output == nullptr && platform_same_file(s.in.fd, 1)) {
    report_input_is_output(r, job.input);
    return kExitTrouble;
  }
  s.in.size = platform_regular_file_size(s.in.fd);
  s.in.mapping = s.in.size > 0;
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
  input_close(&s.in);
  if (!finish_output(fd, temp, job.output)) {
    report_path_error(r, job.output, errno);
    return kExitTrouble;
  }
  return kExitOk;
}
