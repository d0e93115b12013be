#include "index.h"

#include <cstring>
#include <new>
#include <string_view>

#include "keyed/line_scan.h"
#include "keyed/line_source.h"
#include "keyed/messages.h"
#include "keyed/platform_memory.h"
#include "keyed/threads.h"
#include "line_keys.h"

namespace {

void count_piece(Piece* piece) {
  const char* p = piece->data + piece->begin;
  size_t n = piece->end - piece->begin;
  piece->lines = count_line_ends(p, n);
  // A piece may end in a line without a line end.
  if (n > 0 && (p[n - 1] | 0x10) != kEndOfInput) ++piece->lines;
}

// Notes |fault| of the line |to| is for. A fault of the line before a
// 0x1A takes the 0x1A's place: the line's is told first.
void note_fault(Piece* piece, const SortItem* to, PartFault fault) {
  piece->result.fault = fault;
  piece->result.line = static_cast<uint64_t>(to - piece->items) + 1;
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
      note_fault(piece, to, PartFault::kEndByte);
      piece->result.at = pos + line.span;
      if (line.line.empty()) break;
      // The bytes before the 0x1A are a last line without a line end.
    }
    if (line.span > INT32_MAX) {
      note_fault(piece, to, PartFault::kLineTooLong);
      break;
    }
    int field = extract_key(line.line, *fields, key);
    if (field >= 0) {
      note_fault(piece, to, PartFault::kShortLine);
      piece->result.field = field;
      piece->result.size = line.line.size();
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

/// Reserves the items and their scratch room for |lines| lines.
void reserve_items(ChunkIndex* index, size_t lines) {
  if (lines <= index->capacity) return;
  free_pages(index->items, index->capacity * sizeof(SortItem));
  free_pages(index->scratch, index->capacity * sizeof(SortItem));
  index->capacity = 0;
  index->items =
      static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  index->scratch =
      static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  if (index->items == nullptr || index->scratch == nullptr) {
    free_pages(index->items, lines * sizeof(SortItem));
    free_pages(index->scratch, lines * sizeof(SortItem));
    index->items = index->scratch = nullptr;
    throw std::bad_alloc();
  }
  index->capacity = lines;
}

}  // namespace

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

void split_chunk(ChunkIndex* index, const char* data, size_t size,
                 int threads_wanted) {
  size_t threads = static_cast<size_t>(threads_wanted);
  // Small chunks are not worth a thread.
  if (size < (size_t{1} << 20)) threads = 1;
  index->pieces.assign(threads, Piece());
  size_t begin = 0;
  for (size_t t = 0; t < threads; ++t) {
    Piece& piece = index->pieces[t];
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

size_t count_chunk(ChunkIndex* index) {
  side_by_side(index->pieces.size(),
               [index](size_t t) { count_piece(&index->pieces[t]); });
  size_t lines = 0;
  for (const Piece& piece : index->pieces) lines += piece.lines;
  return lines;
}

void index_chunk(ChunkIndex* index, const KeyFields& fields) {
  size_t lines = 0;
  for (const Piece& piece : index->pieces) lines += piece.lines;
  reserve_items(index, lines);
  size_t at = 0;
  for (Piece& piece : index->pieces) {
    piece.items = index->items + at;
    piece.prefixes = index->scratch + at;
    at += piece.lines;
  }
  size_t n = static_cast<size_t>(fields.n);
  std::vector<std::string_view> keys(index->pieces.size() * n);
  const KeyFields* f = &fields;
  side_by_side(index->pieces.size(), [index, f, n, &keys](size_t t) {
    index_piece(&index->pieces[t], f, &keys[t * n]);
  });
}

void release_items(ChunkIndex* index) {
  free_pages(index->items, index->capacity * sizeof(SortItem));
  free_pages(index->scratch, index->capacity * sizeof(SortItem));
  index->items = index->scratch = nullptr;
  index->capacity = 0;
}

bool check_pieces(const ChunkIndex& index, size_t chunk_size,
                  bool chunk_is_all_left, uint64_t lines_before,
                  const char* path, const KeyFields& fields, const Reporter* r,
                  uint64_t* short_line) {
  uint64_t line = lines_before;
  *short_line = 0;
  for (const Piece& piece : index.pieces) {
    const PartResult& result = piece.result;
    bool fault = result.fault != PartFault::kNone;
    if (result.fault == PartFault::kEndByte) {
      // The pieces after it may be empty: no line feed led up to them.
      fault = result.at + 1 != chunk_size || !chunk_is_all_left;
    }
    if (fault) {
      if (result.fault == PartFault::kShortLine) {
        *short_line = line + result.line;
      }
      report_line_fault_of(result, line, path, fields, r);
      return false;
    }
    line += piece.made;
  }
  return true;
}
