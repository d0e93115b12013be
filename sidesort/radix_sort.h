// The radix sort of a chunk's items by their key bits: a few passes of
// 11 bits at most, each counted and moved side by side.
#pragma once

#include <cstddef>

#include "sort_item.h"

/// Sorts items[0, n) by the low |bits| bits of their keys, keeping the
/// order of equal keys, side by side in |threads| parts. Returns where the
/// sorted items are: |items| or |scratch|.
// Fixed-width keys: a radix sort moves each item a few times, where
// std::sort on the prefixes took 350-390 ms for 2 million lines a thread.
SortItem* radix_sort(SortItem* items, SortItem* scratch, size_t n, int bits,
                     size_t threads);
