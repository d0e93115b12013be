#include "index.h"

#include <atomic>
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

// An upper bound that sizes the piece's room in the arrays: "ab", a line feed and a 0x1A count as
// 2 lines, but index_piece makes one item of them.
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
    if (store->full) break;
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
  bool full = false;
  void operator()(const KeyPrefix& prefix, uint64_t place, size_t) {
    prefixes->key = prefix.high;
    prefixes->place = prefix.low;
    ++prefixes;
    items->place = place;
    ++items;
  }
};

/// Each item with its key, into its piece's list of its bucket: the
/// piece's items of each bucket counted and their bytes summed, and
/// whether the keys rise, on the way.
struct ListStore {
  const KeyBits* bits;
  FirstDigit digit;
  SortItem* items;
  /// The same room where the items are packed (BucketLists).
  uint64_t* words;
  bool packed;
  int key_at;
  int span_bits;
  int block_bits;
  /// The blocks this piece took and has not begun: [free_block, end_block).
  size_t free_block;
  size_t end_block;
  /// Shared by the pieces: the next block none has taken, of |blocks|.
  std::atomic<size_t>* pool;
  size_t blocks;
  uint32_t* head;
  uint32_t* tail;
  uint32_t* next;
  size_t* count;
  uint64_t* bytes;
  uint64_t first = 0, last = 0, last_place = 0;
  bool any = false, rising = true;
  /// The pool ran out: the chunk has more lines than its room.
  bool full = false;
  /// Takes the next few blocks of the pool.
  bool take_blocks() {
    constexpr size_t kTake = 16;
    size_t k = pool->fetch_add(kTake, std::memory_order_relaxed);
    if (k >= blocks) return false;
    free_block = k;
    end_block = blocks - k < kTake ? blocks : k + kTake;
    return true;
  }
  void operator()(const KeyPrefix& prefix, uint64_t place, size_t span) {
    uint64_t key = key_bits(prefix.high, prefix.low, *bits);
    size_t b = static_cast<size_t>((key >> digit.shift) & digit.mask);
    size_t c = count[b]++;
    bytes[b] += span;
    size_t in = c & ((size_t{1} << block_bits) - 1);
    if (in == 0) {
      if (free_block == end_block && !take_blocks()) {
        full = true;
        return;
      }
      uint32_t k = static_cast<uint32_t>(free_block++);
      if (c == 0) {
        head[b] = k;
      } else {
        next[tail[b]] = k;
      }
      tail[b] = k;
    }
    size_t at = (static_cast<size_t>(tail[b]) << block_bits) + in;
    if (packed) {
      uint64_t low = key & ((uint64_t{1} << digit.shift) - 1);
      uint64_t small = place & kSpanMask;
      if (small >> span_bits != 0) small = 0;
      words[at] = low << key_at | (place >> kSpanBits) << span_bits | small;
    } else {
      items[at] = SortItem{key, place};
    }
    if (!any) first = key;
    rising = rising && (!any || key >= last);
    any = true;
    last = key;
    last_place = place;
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

/// What a sample of a piece's lines found: the bits in which their
/// prefixes differ from the first's, and the piece's lines as their spans
/// say (each sample stands for as many bytes).
struct Sample {
  bool any = false;
  uint64_t first_high = 0, first_low = 0;
  uint64_t high = 0, low = 0;
  double lines = 0;
};

/// Samples |count| lines spread over |piece|.
Sample sample_piece(const Piece& piece, const KeyFields& fields,
                    std::string_view* key, size_t count) {
  Sample s;
  const char* data = piece.data;
  size_t begin = piece.begin, end = piece.end;
  double lines_a_byte = 0;
  size_t sampled = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t at = begin + static_cast<size_t>(static_cast<uint64_t>(end - begin) *
                                            i / count);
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
    lines_a_byte += 1.0 / static_cast<double>(line.span);
    ++sampled;
    KeyPrefix prefix = key_prefix(key, fields);
    if (!s.any) {
      s.first_high = prefix.high;
      s.first_low = prefix.low;
      s.any = true;
    }
    s.high |= prefix.high ^ s.first_high;
    s.low |= prefix.low ^ s.first_low;
  }
  if (sampled > 0) {
    s.lines = static_cast<double>(end - begin) * lines_a_byte /
              static_cast<double>(sampled);
  }
  return s;
}

/// The bits in which the prefixes of some lines spread over the chunk
/// differ, most often all that differ in it, and each piece's lines as
/// the sample says: the pieces sampled side by side, as the first read of
/// each page of the input may fault.
void sample_varying(const ChunkIndex& index, const KeyFields& fields,
                    std::vector<std::string_view>* keys, uint64_t* high,
                    uint64_t* low, std::vector<double>* lines) {
  constexpr size_t kSamples = 4096;
  size_t pieces = index.pieces.size();
  std::vector<Sample> samples(pieces);
  size_t stride = key_stride(fields);
  side_by_side(pieces, [&](size_t t) {
    samples[t] = sample_piece(index.pieces[t], fields, &(*keys)[t * stride],
                              kSamples / pieces + 1);
  });
  const Sample* first = nullptr;
  *high = *low = 0;
  lines->assign(pieces, 0);
  for (size_t t = 0; t < pieces; ++t) {
    const Sample& s = samples[t];
    (*lines)[t] = s.lines;
    if (!s.any) continue;
    if (first == nullptr) first = &s;
    *high |= s.high | (s.first_high ^ first->first_high);
    *low |= s.low | (s.first_low ^ first->first_low);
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

/// Whether the keys rise through the pieces, as indexed.
bool keys_rise(const std::vector<ListStore>& stores) {
  const ListStore* before = nullptr;
  for (const ListStore& s : stores) {
    if (!s.any) continue;
    if (!s.rising || (before != nullptr && s.first < before->last)) {
      return false;
    }
    before = &s;
  }
  return true;
}

/// The first digit of keys of |bits| for lists of |lines| items in
/// |pieces|: fewer buckets where each piece's partly filled last block of
/// each would take more than an eighth of the room, blocks of 8 or more.
FirstDigit list_digit(int bits, size_t lines, size_t pieces) {
  int widest = 11;
  while (widest > 1 && pieces * (size_t{64} << widest) > lines) --widest;
  return first_digit(bits, widest);
}

/// log2 of the items a block takes: about an eighth of the items over all
/// the lists, 8 to 256.
int list_block_bits(size_t lines, size_t lists) {
  int b = 3;
  while (b < 8 && lists * (size_t{16} << b) <= lines) ++b;
  return b;
}

/// Each piece's own run of blocks, for the lines it counted or a few more
/// than its sample says (|sampled|), and one more for each bucket's last,
/// partly filled; after them a pool that a piece whose run is full takes more
/// from, where the lines were not counted: as many as |most| lines fill,
/// and more for lists' last blocks and blocks taken and not begun. The
/// runs' starts and the pool's to |starts|; the blocks in all, 0 where
/// they are too many to number.
size_t plan_blocks(const ChunkIndex& index, size_t buckets, int block_bits,
                   const std::vector<double>& sampled, size_t most,
                   bool counted, std::vector<size_t>* starts) {
  size_t pieces = index.pieces.size();
  size_t at = 0;
  starts->clear();
  for (size_t t = 0; t < pieces; ++t) {
    starts->push_back(at);
    size_t lines = counted ? index.pieces[t].lines
                           : static_cast<size_t>(sampled[t] * 1.05);
    at += (lines >> block_bits) + buckets + 1;
  }
  starts->push_back(at);
  if (!counted) {
    at += (most >> block_bits) + 1 + pieces * buckets + pieces * 16;
  }
  return at < UINT32_MAX ? at : 0;
}

/// Whether the items of a chunk of |size| bytes whose keys have |shift|
/// bits below the first digit pack into a word each, with room for spans
/// of 16 bits or more: then how.
// Half the fresh memory to touch and to read back: keys of digits vary in
// few bits, and most chunks' offsets take fewer than 40.
void plan_packing(size_t size, int shift, BucketLists* lists) {
  int offset_bits = 1;
  while (offset_bits < 64 && size >> offset_bits != 0) ++offset_bits;
  int spare = 63 - shift - offset_bits;
  lists->shift = shift;
  lists->packed = spare >= 16;
  lists->span_bits = spare < kSpanBits ? spare : kSpanBits;
  lists->key_at = offset_bits + lists->span_bits;
}

/// One pass over the lines with the key bits |bits|: each piece's items
/// into its lists of the buckets, counted. False where a piece has a
/// fault.
bool index_lists(ChunkIndex* index, const KeyFields& fields,
                 const KeyBits& bits, FirstDigit digit, int block_bits,
                 const std::vector<size_t>& starts, size_t blocks,
                 std::vector<std::string_view>* keys,
                 std::vector<uint64_t>* bytes, std::vector<uint32_t>* tails,
                 std::vector<ListStore>* stores) {
  BucketLists& lists = index->buckets.lists;
  size_t pieces = index->pieces.size();
  size_t buckets = lists.buckets;
  lists.count.assign(pieces * buckets, 0);
  bytes->assign(pieces * buckets, 0);
  stores->clear();
  std::atomic<size_t> pool{starts[pieces]};
  for (size_t t = 0; t < pieces; ++t) {
    size_t at = t * buckets;
    stores->push_back(ListStore{
        &bits, digit, index->items, reinterpret_cast<uint64_t*>(index->items),
        lists.packed, lists.key_at, lists.span_bits, block_bits, starts[t],
        starts[t + 1], &pool, blocks, &lists.head[at], &(*tails)[at],
        lists.next.data(), &lists.count[at], &(*bytes)[at]});
  }
  size_t stride = key_stride(fields);
  side_by_side(pieces, [&](size_t t) {
    // A copy of its own: the stores side by side share cache lines.
    ListStore store = (*stores)[t];
    clear_piece(&index->pieces[t]);
    index_piece(&index->pieces[t], &fields, &(*keys)[t * stride], &store);
    (*stores)[t] = store;
  });
  for (size_t t = 0; t < pieces; ++t) {
    if (has_fault(index->pieces[t]) || (*stores)[t].full) return false;
  }
  return true;
}

/// Each bucket's start as though they lay one after another, its bytes,
/// and the largest, from the pieces' counts.
void sum_buckets(const std::vector<uint64_t>& bytes, ChunkBuckets* b) {
  const BucketLists& lists = b->lists;
  size_t buckets = lists.buckets;
  size_t pieces = lists.count.size() / buckets;
  b->starts.assign(buckets + 1, 0);
  b->bytes.assign(buckets, 0);
  b->largest = 0;
  size_t at = 0;
  for (size_t k = 0; k < buckets; ++k) {
    b->starts[k] = at;
    for (size_t t = 0; t < pieces; ++t) {
      at += lists.count[t * buckets + k];
      b->bytes[k] += bytes[t * buckets + k];
    }
    if (at - b->starts[k] > b->largest) b->largest = at - b->starts[k];
  }
  b->starts[buckets] = at;
}

/// Room for |lines| items; false, with none, where it cannot be had.
bool try_reserve_pages(SortItem** pages, size_t* capacity, size_t lines) {
  if (lines <= *capacity) return true;
  free_pages(*pages, *capacity * sizeof(SortItem));
  *capacity = 0;
  *pages = static_cast<SortItem*>(allocate_pages(lines * sizeof(SortItem)));
  if (*pages == nullptr) return false;
  *capacity = lines;
  return true;
}

/// How many lines the lists are planned for, |lines| where they were
/// counted (else 0), and how many they take at most: where the lines were
/// not counted, twice those a sample of them gives (|sampled|), and
/// no more than |max_lines|. False where the sample finds too few lines
/// for the lists, or clearly too many.
bool plan_lines(size_t lines, size_t max_lines,
                const std::vector<double>& sampled, size_t* planned,
                size_t* most) {
  *planned = *most = lines;
  if (lines > 0) return true;
  double estimate = 0;
  for (double piece : sampled) estimate += piece;
  double limit = static_cast<double>(max_lines);
  if (estimate < 4096 || estimate > limit * 1.25) return false;
  *planned = estimate < limit ? static_cast<size_t>(estimate) : max_lines;
  *most = *planned < max_lines / 2 ? *planned * 2 + 4096 : max_lines;
  if (*most > max_lines) *most = max_lines;
  return true;
}

/// Indexes the pieces straight into the buckets of their keys' first
/// digit, in one pass and with no scratch room: the key bits from a
/// sample of the lines (again where the sample missed a bit that
/// differs), each piece's items of a bucket in a list of blocks taken
/// from one pool. |lines| were counted, or 0: then at most |max_lines|
/// fit. False where a piece has a fault, or the lines are more than the
/// room: the plain index then finds and tells it, or the chunk is
/// counted.
bool index_into_buckets(ChunkIndex* index, const KeyFields& fields,
                        size_t lines, size_t max_lines) {
  size_t pieces = index->pieces.size();
  std::vector<std::string_view> keys(pieces * key_stride(fields));
  ChunkBuckets& b = index->buckets;
  BucketLists& lists = b.lists;
  uint64_t high, low;
  std::vector<double> sampled;
  size_t planned, most;
  sample_varying(*index, fields, &keys, &high, &low, &sampled);
  if (!plan_lines(lines, max_lines, sampled, &planned, &most)) {
    return false;
  }
  std::vector<uint64_t> bytes;
  std::vector<uint32_t> tails;
  std::vector<size_t> starts;
  std::vector<ListStore> stores;
  for (;;) {
    b.bits = choose_key_bits(high, low);
    b.digit = list_digit(b.bits.count, planned, pieces);
    lists.buckets = static_cast<size_t>(b.digit.mask) + 1;
    plan_packing(index->pieces.back().end, b.digit.shift, &lists);
    // Packed, a block twice the items takes the same bytes.
    int block_bits = list_block_bits(planned, pieces * lists.buckets) +
                     (lists.packed ? 1 : 0);
    size_t blocks = plan_blocks(*index, lists.buckets, block_bits, sampled,
                                most, lines > 0, &starts);
    if (blocks == 0) return false;
    size_t room = blocks << block_bits;
    if (lists.packed) room = room / 2 + 1;
    if (lines > 0) {
      reserve_pages(&index->items, &index->capacity, room);
    } else if (!try_reserve_pages(&index->items, &index->capacity, room)) {
      return false;
    }
    lists.items = index->items;
    lists.words = reinterpret_cast<const uint64_t*>(index->items);
    lists.block = size_t{1} << block_bits;
    lists.head.assign(pieces * lists.buckets, 0);
    tails.assign(pieces * lists.buckets, 0);
    lists.next.assign(blocks, 0);
    if (!index_lists(index, fields, b.bits, b.digit, block_bits, starts, blocks,
                     &keys, &bytes, &tails, &stores)) {
      return false;
    }
    uint64_t all_high, all_low;
    chunk_varying(*index, &all_high, &all_low);
    if (all_high == high && all_low == low) break;
    high = all_high;
    low = all_low;
  }
  b.rising = keys_rise(stores);
  for (const ListStore& store : stores) {
    if (!store.any) continue;
    b.last_key = store.last;
    lists.last = SortItem{store.last, store.last_place};
  }
  sum_buckets(bytes, &b);
  b.used = true;
  return true;
}

/// Asks for |bytes| at |p| a cache line at a time, to be read soon.
inline void prefetch_bytes(const void* p, size_t bytes) {
#if defined(__GNUC__)
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(c + i);
#else
  (void)p;
  (void)bytes;
#endif
}

/// Unpacks |n| items of bucket |b| from |words| to |to|.
void unpack_items(const BucketLists& lists, size_t b, const uint64_t* words,
                  size_t n, SortItem* to) {
  uint64_t top = static_cast<uint64_t>(b) << lists.shift;
  int offset_bits = lists.key_at - lists.span_bits;
  uint64_t offset_mask = (uint64_t{1} << offset_bits) - 1;
  uint64_t span_mask = (uint64_t{1} << lists.span_bits) - 1;
  for (size_t i = 0; i < n; ++i) {
    uint64_t w = words[i];
    to[i].key = top | w >> lists.key_at;
    to[i].place =
        (w >> lists.span_bits & offset_mask) << kSpanBits | (w & span_mask);
  }
}

}  // namespace

size_t gather_bucket(const BucketLists& lists, size_t b, SortItem* to) {
  size_t n = 0;
  size_t pieces = lists.count.size() / lists.buckets;
  const char* room = reinterpret_cast<const char*>(lists.items);
  size_t item_bytes = lists.packed ? sizeof(uint64_t) : sizeof(SortItem);
  size_t block_bytes = lists.block * item_bytes;
  for (size_t t = 0; t < pieces; ++t) {
    size_t left = lists.count[t * lists.buckets + b];
    uint32_t k = lists.head[t * lists.buckets + b];
    while (left > 0) {
      size_t take = left < lists.block ? left : lists.block;
      size_t at = static_cast<size_t>(k) * lists.block;
      // The blocks lie anywhere: the next is asked for while this one is
      // read.
      if (left > take) {
        prefetch_bytes(room + static_cast<size_t>(lists.next[k]) * block_bytes,
                       block_bytes);
      }
      if (lists.packed) {
        unpack_items(lists, b, lists.words + at, take, to + n);
      } else {
        std::memcpy(to + n, lists.items + at, take * sizeof(SortItem));
      }
      n += take;
      left -= take;
      k = lists.next[k];
    }
  }
  return n;
}

void lay_out_buckets(const BucketLists& lists,
                     const std::vector<size_t>& starts, SortItem* to,
                     size_t threads) {
  size_t buckets = lists.buckets;
  side_by_side(threads, [&](size_t t) {
    size_t end = part_begin(buckets, t + 1, threads);
    for (size_t b = part_begin(buckets, t, threads); b < end; ++b) {
      gather_bucket(lists, b, to + starts[b]);
    }
  });
}

size_t chunk_end(const char* p, size_t n, bool at_end, size_t max_lines) {
  size_t count = 0, last = 0, i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t mask = line_end_mask(p + i);
    if (mask == 0) continue;
    size_t here = static_cast<size_t>(popcount(mask));
    // The limit falls in this block: its lowest bits are walked up to the line end that reaches
    // it. With count 5, max_lines 7 and bits 3, 10 and 20 set, the chunk ends at i + 11.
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
  // count is below max_lines here, so a last line without a line end still fits.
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
    // A long line can carry the piece before past this cut. With 4 threads and 4,000,000 bytes, if
    // piece 0 runs to 2,500,000, piece 1's cut at 2,000,000 moves up to there.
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
  index->buckets.used = false;
  if (into_buckets && lines >= 4096 &&
      index_into_buckets(index, fields, lines, lines)) {
    return;
  }
  reserve_pages(&index->items, &index->capacity, lines);
  size_t at = 0;
  for (Piece& piece : index->pieces) {
    piece.items = index->items + at;
    at += piece.lines;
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

bool index_uncounted(ChunkIndex* index, const KeyFields& fields,
                     size_t max_lines) {
  index->buckets.used = false;
  return index_into_buckets(index, fields, 0, max_lines);
}

void reserve_items(ChunkIndex* index, size_t lines) {
  reserve_pages(&index->items, &index->capacity, lines);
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
