#include "chunk_sort.h"

#include <vector>

#include "key_bits.h"
#include "keyed/threads.h"
#include "radix_sort.h"
#include "ties.h"

namespace {

/// Finds the line without a line end among |items| in input order, and
/// its bucket: the last line, as it ends the input.
void find_open(const SortItem* items, size_t n, const FirstDigit& digit,
               SortedChunk* chunk) {
  for (size_t i = n; i-- > 0;) {
    if (item_offset(items[i]) == chunk->open_at) {
      chunk->open_item = items[i];
      chunk->open_bucket =
          static_cast<size_t>((items[i].key >> digit.shift) & digit.mask);
      return;
    }
  }
}

/// A chunk indexed straight into its buckets: left for the writer to
/// finish, or in input order where its keys rise.
SortedChunk bucketed_chunk(ChunkIndex* index, SortedChunk chunk, bool whole,
                           const KeyFields& fields, size_t threads) {
  ChunkBuckets& b = index->buckets;
  size_t n = chunk.count;
  bool exact = b.bits.all && whole;
  if (!exact) chunk.tie_fields = &fields;
  if (b.rising && exact) {
    chunk.in_order = true;
    chunk.last = &b.lists.last;
    return chunk;
  }
  chunk.pending = true;
  Scattered& s = chunk.buckets;
  s.starts = b.starts;
  s.shift = b.digit.shift;
  chunk.bucket_bytes = b.bytes;
  if (chunk.open_at != SIZE_MAX) {
    chunk.open_item =
        SortItem{b.last_key, uint64_t{chunk.open_at} << kSpanBits};
    chunk.open_bucket =
        static_cast<size_t>((b.last_key >> b.digit.shift) & b.digit.mask);
  }
  // Each thread's room for the largest bucket, unless that would take
  // more than the scratch room does: then the buckets are laid out there.
  if (b.largest <= n / threads / 2 + 4096) {
    chunk.lists = &b.lists;
    s.largest = b.largest;
    return chunk;
  }
  reserve_scratch(index, n);
  lay_out_buckets(b.lists, s.starts, index->scratch, threads);
  // Packed, the lists took less room than the sort moves the items to.
  if (b.lists.packed) reserve_items(index, n);
  s.items = index->scratch;
  s.spare = index->items;
  chunk.items = s.items;
  return chunk;
}

// The keys' bits into |items|, each part's count of their first digits,
// and whether they already rise: input sorted once and then appended to is
// common, and is only checked. The bytes of each bucket too, for the
// writer to know where each goes before it is sorted.
bool count_first_digits(SortItem* items, const SortItem* prefixes, size_t n,
                        const char* data, size_t size, const KeyBits& bits,
                        const FirstDigit& digit, size_t threads,
                        std::vector<size_t>* counts,
                        std::vector<uint64_t>* bytes) {
  size_t buckets = static_cast<size_t>(digit.mask) + 1;
  std::vector<char> rising(threads);
  side_by_side(threads, [&](size_t t) {
    size_t begin = part_begin(n, t, threads);
    size_t end = part_begin(n, t + 1, threads);
    size_t* count = &(*counts)[t * buckets];
    uint64_t* byte_count = &(*bytes)[t * buckets];
    bool up = true;
    uint64_t last = 0;
    for (size_t i = begin; i < end; ++i) {
      uint64_t key = key_bits(prefixes[i].key, prefixes[i].place, bits);
      items[i].key = key;
      size_t b = static_cast<size_t>((key >> digit.shift) & digit.mask);
      ++count[b];
      uint64_t span = items[i].place & kSpanMask;
      // A line too long for its span is scanned again.
      if (span == 0) span = item_bytes(data, size, items[i]).size();
      byte_count[b] += span;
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
  return sorted;
}

}  // namespace

SortedChunk sort_chunk(ChunkIndex* index, const char* data, size_t size,
                       const KeyFields& fields, int threads_wanted) {
  SortedChunk chunk;
  chunk.data = data;
  chunk.size = size;
  uint64_t varying_high = 0, varying_low = 0;
  bool whole = true;
  const Piece* first = nullptr;
  for (const Piece& piece : index->pieces) {
    chunk.count += piece.made;
    if (piece.made == 0) continue;
    if (first == nullptr) first = &piece;
    varying_high |= piece.varying_high | (piece.first_high ^ first->first_high);
    varying_low |= piece.varying_low | (piece.first_low ^ first->first_low);
    whole = whole && piece.whole;
    if (piece.open) chunk.open_at = piece.open_at;
  }
  size_t n = chunk.count;
  size_t threads = static_cast<size_t>(threads_wanted);
  if (n < (size_t{1} << 16)) threads = 1;
  if (index->buckets.used) {
    return bucketed_chunk(index, chunk, whole, fields, threads);
  }
  KeyBits bits = choose_key_bits(varying_high, varying_low);
  FirstDigit digit = first_digit(bits.count);
  size_t buckets = static_cast<size_t>(digit.mask) + 1;
  SortItem* items = index->items;
  const SortItem* prefixes = index->scratch;
  std::vector<size_t> counts(threads * buckets);
  std::vector<uint64_t> bytes(threads * buckets);
  bool sorted = count_first_digits(items, prefixes, n, data, size, bits, digit,
                                   threads, &counts, &bytes);
  bool exact = bits.all && whole;
  if (!exact) chunk.tie_fields = &fields;
  if (!sorted && bits.count > 0 && n >= 4096) {
    if (chunk.open_at != SIZE_MAX) find_open(items, n, digit, &chunk);
    chunk.buckets =
        radix_scatter(items, index->scratch, n, bits.count, &counts, threads);
    chunk.items = chunk.buckets.items;
    chunk.pending = true;
    chunk.bucket_bytes.assign(buckets, 0);
    for (size_t t = 0; t < threads; ++t) {
      for (size_t b = 0; b < buckets; ++b) {
        chunk.bucket_bytes[b] += bytes[t * buckets + b];
      }
    }
    return chunk;
  }
  SortItem* result = items;
  if (!sorted) {
    result = radix_sort(items, index->scratch, n, bits.count, &counts, threads);
  }
  if (!exact) {
    order_ties(result, n, LineOrder{data, size, &fields}, threads);
  }
  chunk.items = result;
  chunk.in_order = sorted && exact;
  return chunk;
}

void finish_group(const SortedChunk& chunk, size_t first, size_t last,
                  SortItem* room) {
  finish_buckets(chunk.buckets, first, last, room);
  if (chunk.tie_fields == nullptr) return;
  size_t begin = chunk.buckets.starts[first];
  size_t end = chunk.buckets.starts[last];
  order_ties(chunk.buckets.items + begin, end - begin,
             LineOrder{chunk.data, chunk.size, chunk.tie_fields}, 1);
}

void finish_chunk(SortedChunk* chunk, int threads) {
  if (!chunk->pending) return;
  size_t parts = static_cast<size_t>(threads);
  if (chunk->count < (size_t{1} << 16)) parts = 1;
  finish_all_buckets(chunk->buckets, parts);
  if (chunk->tie_fields != nullptr) {
    order_ties(chunk->buckets.items, chunk->count,
               LineOrder{chunk->data, chunk->size, chunk->tie_fields}, parts);
  }
  chunk->pending = false;
}
