// Sorting a chunk whose lines were indexed: the key bits chosen, checked
// for an order already there, radix sorted, ties put in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index.h"
#include "keyed/keys.h"
#include "sort_item.h"

/// A chunk's lines in the merges' order, then input order.
struct SortedChunk {
  /// The chunk's bytes, which the items point into.
  const char* data = nullptr;
  size_t size = 0;
  const SortItem* items = nullptr;
  size_t count = 0;
  /// The offset of the line without a line end, or SIZE_MAX.
  size_t open_at = SIZE_MAX;
  /// The lines were in order already: they go out as they came.
  bool in_order = false;
};

/// Sorts the items of a chunk whose pieces were indexed without a fault:
/// then each piece but the last made as many as it counted, and the items
/// lie one after another. The keys go in |index|'s items; the sorted
/// items are there or in its scratch room.
SortedChunk sort_chunk(ChunkIndex* index, const char* data, size_t size,
                       const KeyFields& fields, int threads);
