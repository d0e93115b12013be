/*
 * Turns an indexed chunk into sorted lines: it picks the key bits that differ, packs them into the
 * items, and radix sorts only if those keys don't already rise. Ties are then ordered by the lines
 * themselves where the packed bits can't settle them.
 */
#include "chunk_sort.h"

#include <vector>

#include "key_bits.h"
#include "keyed/threads.h"
#include "radix_sort.h"
#include "ties.h"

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
    // Each piece knows only its own variation, so first keys are compared across pieces: constant
    // keys 0x41 and 0x43 vary nowhere within their pieces, yet their XOR, 0x02, marks a bit that
    // must count.
    varying_high |= piece.varying_high | (piece.first_high ^ first->first_high);
    varying_low |= piece.varying_low | (piece.first_low ^ first->first_low);
    whole = whole && piece.whole;
    if (piece.open) chunk.open_at = piece.open_at;
  }
  size_t n = chunk.count;
  size_t threads = static_cast<size_t>(threads_wanted);
  if (n < (size_t{1} << 16)) threads = 1;
  KeyBits bits = choose_key_bits(varying_high, varying_low);
  FirstDigit digit = first_digit(bits.count);
  size_t buckets = static_cast<size_t>(digit.mask) + 1;
  SortItem* items = index->items;
  const SortItem* prefixes = index->scratch;
  // The keys, each part's count of their first digits, and whether they
  // already rise: input sorted once and then appended to is common, and
  // is only checked.
  std::vector<size_t> counts(threads * buckets);
  // Not bool, whose packed bits threads could not set side by side without a race.
  std::vector<char> rising(threads);
  side_by_side(threads, [&](size_t t) {
    size_t begin = part_begin(n, t, threads);
    size_t end = part_begin(n, t + 1, threads);
    size_t* count = &counts[t * buckets];
    bool up = true;
    uint64_t last = 0;
    for (size_t i = begin; i < end; ++i) {
      uint64_t key = key_bits(prefixes[i].key, prefixes[i].place, bits);
      items[i].key = key;
      ++count[(key >> digit.shift) & digit.mask];
      up = up && (i == begin || key >= last);
      last = key;
    }
    rising[t] = up;
  });
  bool sorted = true;
  for (size_t t = 0; t < threads; ++t) {
    size_t begin = part_begin(n, t, threads);
    // Each part checked only its own items, so the seam to the part before is compared here.
    sorted = sorted && rising[t] &&
             (t == 0 || begin == 0 || items[begin - 1].key <= items[begin].key);
  }
  SortItem* result = items;
  if (!sorted) {
    result = radix_sort(items, index->scratch, n, bits.count, &counts, threads);
  }
  bool exact = bits.all && whole;
  if (!exact) {
    order_ties(result, n, LineOrder{data, size, &fields}, threads);
  }
  chunk.items = result;
  // Rising keys alone don't suffice: ordering ties may have moved lines whose packed keys are
  // equal.
  chunk.in_order = sorted && exact;
  return chunk;
}
