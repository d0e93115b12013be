#include "radix_sort.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "keyed/threads.h"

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
