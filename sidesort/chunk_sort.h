// Sorting a chunk whose lines were indexed: the key bits chosen, checked
// for an order already there, radix sorted, ties put in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index.h"
#include "keyed/keys.h"
#include "radix_sort.h"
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
  /// Sorted by the first digit alone: the buckets are finished, and their
  /// ties ordered, as they are written (finish_chunk where they are not).
  bool pending = false;
  Scattered buckets;
  /// Where the buckets are lists of blocks, not one after another: each
  /// is gathered, finished and written in turn (buckets.items is null).
  const BucketLists* lists = nullptr;
  /// The last line where the lines are in order and |items| null.
  const SortItem* last = nullptr;
  /// The bytes of each bucket's lines, a line end added to none.
  std::vector<uint64_t> bucket_bytes;
  /// The bucket of the line without a line end, or SIZE_MAX, and its item.
  size_t open_bucket = SIZE_MAX;
  SortItem open_item{};
  /// Ties left to order by the lines' keys, where the bits kept are not
  /// all of them.
  const KeyFields* tie_fields = nullptr;
};

/// Sorts the items of a chunk whose pieces were indexed without a fault:
/// then each piece but the last made as many as it counted, and the items
/// lie one after another. The keys go in |index|'s items; the sorted
/// items are there or in its scratch room.
SortedChunk sort_chunk(ChunkIndex* index, const char* data, size_t size,
                       const KeyFields& fields, int threads);

/// Finishes a chunk's buckets and ties, |threads| side by side, where
/// they were left to the writer.
void finish_chunk(SortedChunk* chunk, int threads);

/// Finishes bucket group [first, last) of |chunk|: its buckets, then its
/// ties; |room| holds chunk.buckets.largest items.
void finish_group(const SortedChunk& chunk, size_t first, size_t last,
                  SortItem* room);
