/*
 * Sorts each run of adjacent equal keys by its lines, sharing whole runs among threads; equal keys
 * must already stand together.
 */
#include "ties.h"

#include <algorithm>
#include <vector>

#include "keyed/threads.h"

void order_ties(SortItem* items, size_t n, const LineOrder& order,
                size_t threads) {
  if (n < (size_t{1} << 16)) threads = 1;
  // The parts end between runs, found before any part moves an item.
  std::vector<size_t> bounds(threads + 1, n);
  bounds[0] = 0;
  for (size_t t = 1; t < threads; ++t) {
    // A long run may have pushed the previous bound past this beginning; the max keeps bounds from
    // going backwards, leaving an empty part.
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
