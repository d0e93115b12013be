#include "index.h"

#include <cstring>
#include <new>
#include <string_view>

#include "key_bits.h"
#include "keyed/line_scan.h"
#include "keyed/line_source.h"
#include "keyed/messages.h"
#include "keyed/platform_memory.h"
#include "keyed/threads.h"
#include "line_keys.h"
#include "radix_sort.h"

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
void note_fault(Piece* piece, size_t made, PartFault fault) {
  piece->result.fault = fault;
  piece->result.line = static_cast<uint64_t>(made) + 1;
}

// |key| has room for every field: a thread must not allocate, as it has
// no way to report running out. |store| takes each line's key prefix, its
// item's place and its span.
template <typename Store>
void index_piece(Piece* piece, const KeyFields* fields, std::string_view* key,
                 Store* store) {
  const char* data = piece->data;
  size_t pos = piece->begin;
  size_t made = 0;
  uint64_t varying_high = 0, varying_low = 0;
  bool whole = true;
  while (pos < piece->end) {
    ScannedLine line;
    Scan scan = scan_line(data + pos, piece->end - pos, &line);
    if (scan == Scan::kStop) {
      note_fault(piece, made, PartFault::kEndByte);
      piece->result.at = pos + line.span;
      if (line.line.empty()) break;
      // The bytes before the 0x1A are a last line without a line end.
    }
    if (line.span > INT32_MAX) {
      note_fault(piece, made, PartFault::kLineTooLong);
      break;
    }
    int field = extract_key(line.line, *fields, key);
    if (field >= 0) {
      note_fault(piece, made, PartFault::kShortLine);
      piece->result.field = field;
      piece->result.size = line.line.size();
      break;
    }
    // The common wide key without a call.
    KeyPrefix prefix = key[0].size() >= 16 ? wide_key_prefix(key, *fields)
                                           : key_prefix(key, *fields);
    if (made == 0) {
      piece->first_high = prefix.high;
      piece->first_low = prefix.low;
    }
    varying_high |= prefix.high ^ piece->first_high;
    varying_low |= prefix.low ^ piece->first_low;
    whole = whole && prefix.whole;
    uint64_t span = line.span <= kSpanMask ? line.span : 0;
    (*store)(prefix, static_cast<uint64_t>(pos) << kSpanBits | span, line.span);
    ++made;
    if (scan != Scan::kLine) {
      piece->open = true;
      piece->open_at = pos;
      break;
    }
    pos += line.span;
  }
  piece->made = made;
  piece->varying_high = varying_high;
  piece->varying_low = varying_low;
  piece->whole = whole;
}

/// The index as it was: each item's place, and its prefix in the scratch
/// room, for the key bits to be chosen once every line is seen.
struct PrefixStore {
  SortItem* items;
  SortItem* prefixes;
  void operator()(const KeyPrefix& prefix, uint64_t place, size_t) {
    prefixes->key = prefix.high;
    prefixes->place = prefix.low;
    ++prefixes;
    items->place = place;
    ++items;
  }
};

/// The count before the items are placed: each bucket's items and bytes,
/// and whether the keys rise.
struct CountStore {
  const KeyBits* bits;
  FirstDigit digit;
  size_t* counts;
  uint64_t* bytes;
  uint64_t first = 0, last = 0;
  bool any = false, rising = true;
  void operator()(const KeyPrefix& prefix, uint64_t, size_t span) {
    uint64_t key = key_bits(prefix.high, prefix.low, *bits);
    size_t b = static_cast<size_t>((key >> digit.shift) & digit.mask);
    ++counts[b];
    bytes[b] += span;
    if (!any) first = key;
    rising = rising && (!any || key >= last);
    any = true;
    last = key;
  }
};

/// Each item with its key, straight into its bucket (next[b] the next
/// room in bucket b), or in input order where |next| is null.
struct BucketStore {
  const KeyBits* bits;
  FirstDigit digit;
  size_t* next;
  SortItem* items;
  void operator()(const KeyPrefix& prefix, uint64_t place, size_t) {
    uint64_t key = key_bits(prefix.high, prefix.low, *bits);
    if (next == nullptr) {
      *items++ = SortItem{key, place};
      return;
    }
    size_t b = static_cast<size_t>((key >> digit.shift) & digit.mask);
    items[next[b]++] = SortItem{key, place};
  }
};

/// The room each thread's key takes in a shared array: its fields, and
/// more than a cache line between it and the next thread's, as each line
/// writes them.
size_t key_stride(const KeyFields& fields) {
  return static_cast<size_t>(fields.n) + 8;
}

/// Pages for |lines| items at |*pages|, of |*capacity| items now.
void reserve_pages(SortItem** pages, size_t* capacity, size_t lines) {
  if (lines <= *capacity) return;
  free_pages(*pages, *capacity * sizeof(SortItem));
  *capacity = 0;
  *pages = static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  if (*pages == nullptr) throw std::bad_alloc();
  *capacity = lines;
}

/// Forgets what indexing a piece found, its place kept.
void clear_piece(Piece* piece) {
  Piece clean;
  clean.data = piece->data;
  clean.begin = piece->begin;
  clean.end = piece->end;
  clean.items = piece->items;
  clean.lines = piece->lines;
  *piece = clean;
}

bool has_fault(const Piece& piece) {
  return piece.result.fault != PartFault::kNone;
}

/// The bits in which the prefixes of some lines spread over the chunk
/// differ: most often all that differ in the chunk.
void sample_varying(const ChunkIndex& index, const KeyFields& fields,
                    std::string_view* key, uint64_t* high, uint64_t* low) {
  constexpr size_t kSamples = 4096;
  const Piece& first = index.pieces.front();
  const char* data = first.data;
  size_t begin = first.begin, end = index.pieces.back().end;
  bool any = false;
  uint64_t first_high = 0, first_low = 0;
  *high = *low = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    size_t at = begin + static_cast<size_t>(static_cast<uint64_t>(end - begin) *
                                            i / kSamples);
    if (at > begin) {
      const void* feed = std::memchr(data + at, '\n', end - at);
      if (feed == nullptr) break;
      at = static_cast<size_t>(static_cast<const char*>(feed) - data) + 1;
    }
    ScannedLine line;
    if (at >= end || scan_line(data + at, end - at, &line) != Scan::kLine ||
        extract_key(line.line, fields, key) >= 0) {
      continue;
    }
    KeyPrefix prefix = key_prefix(key, fields);
    if (!any) {
      first_high = prefix.high;
      first_low = prefix.low;
      any = true;
    }
    *high |= prefix.high ^ first_high;
    *low |= prefix.low ^ first_low;
  }
}

/// The bits in which some prefix of the chunk differs, from its pieces.
void chunk_varying(const ChunkIndex& index, uint64_t* high, uint64_t* low) {
  const Piece* first = nullptr;
  *high = *low = 0;
  for (const Piece& piece : index.pieces) {
    if (piece.made == 0) continue;
    if (first == nullptr) first = &piece;
    *high |= piece.varying_high | (piece.first_high ^ first->first_high);
    *low |= piece.varying_low | (piece.first_low ^ first->first_low);
  }
}

/// Counts each piece's items and bytes per bucket of the first digit of
/// keys of |bits|; false where a piece has a fault.
bool count_buckets(ChunkIndex* index, const KeyFields& fields,
                   const KeyBits& bits, std::vector<std::string_view>* keys,
                   std::vector<size_t>* counts, std::vector<uint64_t>* bytes,
                   std::vector<CountStore>* stores) {
  size_t pieces = index->pieces.size();
  FirstDigit digit = first_digit(bits.count);
  size_t buckets = static_cast<size_t>(digit.mask) + 1;
  counts->assign(pieces * buckets, 0);
  bytes->assign(pieces * buckets, 0);
  stores->assign(pieces, CountStore{&bits, digit, nullptr, nullptr});
  for (size_t t = 0; t < pieces; ++t) {
    (*stores)[t].counts = &(*counts)[t * buckets];
    (*stores)[t].bytes = &(*bytes)[t * buckets];
  }
  size_t stride = key_stride(fields);
  side_by_side(pieces, [&](size_t t) {
    // A copy of its own: the stores side by side share cache lines.
    CountStore store = (*stores)[t];
    clear_piece(&index->pieces[t]);
    index_piece(&index->pieces[t], &fields, &(*keys)[t * stride], &store);
    (*stores)[t] = store;
  });
  for (const Piece& piece : index->pieces) {
    if (has_fault(piece)) return false;
  }
  return true;
}

/// Whether the keys rise through the pieces, as counted.
bool keys_rise(const std::vector<CountStore>& stores) {
  const CountStore* before = nullptr;
  for (const CountStore& s : stores) {
    if (!s.any) continue;
    if (!s.rising || (before != nullptr && s.first < before->last)) {
      return false;
    }
    before = &s;
  }
  return true;
}

/// Where each piece's items of each bucket go, bucket by bucket and in
/// each the pieces in order; the buckets' starts and bytes to |b|.
void place_buckets(std::vector<size_t>* counts,
                   const std::vector<uint64_t>& bytes, size_t pieces,
                   ChunkBuckets* b) {
  size_t buckets = counts->size() / pieces;
  b->starts.assign(buckets + 1, 0);
  b->bytes.assign(buckets, 0);
  b->largest = 0;
  size_t at = 0;
  for (size_t k = 0; k < buckets; ++k) {
    b->starts[k] = at;
    for (size_t t = 0; t < pieces; ++t) {
      size_t count = (*counts)[t * buckets + k];
      (*counts)[t * buckets + k] = at;
      at += count;
      b->bytes[k] += bytes[t * buckets + k];
    }
    if (at - b->starts[k] > b->largest) b->largest = at - b->starts[k];
  }
  b->starts[buckets] = at;
}

/// Indexes the pieces straight into the buckets of their keys' first
/// digit, with no scratch room: the key bits from a sample of the lines,
/// each bucket counted in a first pass (again where the sample missed a
/// bit that differs), the items placed in a second. False where a piece
/// has a fault: the plain index then finds and tells it.
bool index_into_buckets(ChunkIndex* index, const KeyFields& fields) {
  size_t pieces = index->pieces.size();
  std::vector<std::string_view> keys(pieces * key_stride(fields));
  ChunkBuckets& b = index->buckets;
  uint64_t high, low;
  sample_varying(*index, fields, keys.data(), &high, &low);
  std::vector<size_t> counts;
  std::vector<uint64_t> bytes;
  std::vector<CountStore> stores;
  for (;;) {
    b.bits = choose_key_bits(high, low);
    if (!count_buckets(index, fields, b.bits, &keys, &counts, &bytes,
                       &stores)) {
      return false;
    }
    uint64_t all_high, all_low;
    chunk_varying(*index, &all_high, &all_low);
    if (all_high == high && all_low == low) break;
    high = all_high;
    low = all_low;
  }
  b.digit = first_digit(b.bits.count);
  b.rising = keys_rise(stores);
  for (const CountStore& store : stores) {
    if (store.any) b.last_key = store.last;
  }
  std::vector<BucketStore> places(
      pieces, BucketStore{&b.bits, b.digit, nullptr, index->items});
  if (!b.rising) {
    place_buckets(&counts, bytes, pieces, &b);
    size_t buckets = b.starts.size() - 1;
    for (size_t t = 0; t < pieces; ++t) places[t].next = &counts[t * buckets];
  } else {
    for (size_t t = 0; t < pieces; ++t)
      places[t].items = index->pieces[t].items;
  }
  size_t stride = key_stride(fields);
  side_by_side(pieces, [&](size_t t) {
    BucketStore store = places[t];
    clear_piece(&index->pieces[t]);
    index_piece(&index->pieces[t], &fields, &keys[t * stride], &store);
  });
  b.used = true;
  return true;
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

void index_chunk(ChunkIndex* index, const KeyFields& fields,
                 bool into_buckets) {
  size_t lines = 0;
  for (const Piece& piece : index->pieces) lines += piece.lines;
  reserve_pages(&index->items, &index->capacity, lines);
  size_t at = 0;
  for (Piece& piece : index->pieces) {
    piece.items = index->items + at;
    at += piece.lines;
  }
  index->buckets.used = false;
  if (into_buckets && lines >= 4096 && index_into_buckets(index, fields)) {
    return;
  }
  reserve_scratch(index, lines);
  at = 0;
  for (Piece& piece : index->pieces) {
    clear_piece(&piece);
    piece.prefixes = index->scratch + at;
    at += piece.lines;
  }
  size_t stride = key_stride(fields);
  std::vector<std::string_view> keys(index->pieces.size() * stride);
  const KeyFields* f = &fields;
  side_by_side(index->pieces.size(), [index, f, stride, &keys](size_t t) {
    Piece& piece = index->pieces[t];
    PrefixStore store{piece.items, piece.prefixes};
    index_piece(&piece, f, &keys[t * stride], &store);
  });
}

void reserve_scratch(ChunkIndex* index, size_t lines) {
  reserve_pages(&index->scratch, &index->scratch_capacity, lines);
}

void release_items(ChunkIndex* index) {
  free_pages(index->items, index->capacity * sizeof(SortItem));
  free_pages(index->scratch, index->scratch_capacity * sizeof(SortItem));
  index->items = index->scratch = nullptr;
  index->capacity = index->scratch_capacity = 0;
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
