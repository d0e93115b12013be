// A chunk's index: the chunk cut into one piece per thread at line ends,
// each piece's lines counted and indexed side by side into one array of
// items, with the faults the indexing found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "key_bits.h"
#include "keyed/keys.h"
#include "part_result.h"
#include "radix_sort.h"
#include "sort_item.h"

struct Reporter;

/// A part of a chunk that one thread indexes.
struct Piece {
  const char* data = nullptr;
  size_t begin = 0;
  size_t end = 0;
  /// Where its items go in the chunk's, and where its prefixes go in the
  /// scratch copy.
  SortItem* items = nullptr;
  SortItem* prefixes = nullptr;
  /// Lines in [begin, end), at most: line feeds and bytes 0x1A, plus one
  /// for bytes after the last of them.
  size_t lines = 0;
  size_t made = 0;
  /// The bits in which some prefix differs from the piece's first.
  uint64_t first_high = 0, first_low = 0;
  uint64_t varying_high = 0, varying_low = 0;
  /// Whether every key is KeyPrefix::whole.
  bool whole = true;
  /// The line without a line end, if the piece ends in one.
  bool open = false;
  size_t open_at = 0;
  /// The fault that stopped the indexing of the piece: a short line, a
  /// line too long, or a byte 0x1A (where it is the input's last byte, no
  /// fault).
  PartResult result;
};

/// Each piece's items of each bucket, in blocks of |block| items the
/// piece took one after another from its own run of blocks: bucket b is
/// piece 0's list of it, then piece 1's, and so on.
struct BucketLists {
  const SortItem* items = nullptr;
  /// Where |packed|, the items are a word each in |words|: the key's bits
  /// below the first digit (the bucket's) from bit |key_at| up, the offset
  /// from |span_bits| up, the span below it (0 where it does not fit: the
  /// line is scanned again).
  bool packed = false;
  const uint64_t* words = nullptr;
  int shift = 0;
  int key_at = 0;
  int span_bits = 0;
  size_t block = 0;
  size_t buckets = 0;
  /// Piece t's list of bucket b: its first block head[t * buckets + b],
  /// count[t * buckets + b] items; next[k] the block after block k.
  std::vector<uint32_t> head;
  std::vector<size_t> count;
  std::vector<uint32_t> next;
  /// The chunk's last line, where the keys rise.
  SortItem last{};
};

/// Copies bucket |b| of |lists| to |to|, in input order: its items.
size_t gather_bucket(const BucketLists& lists, size_t b, SortItem* to);

/// Copies every bucket of |lists| to |to| + starts[b], |threads| side by
/// side.
void lay_out_buckets(const BucketLists& lists,
                     const std::vector<size_t>& starts, SortItem* to,
                     size_t threads);

/// A chunk indexed straight into the buckets of its keys' first digit.
struct ChunkBuckets {
  /// Whether the chunk was: else its items hold their places, their
  /// prefixes in the scratch room.
  bool used = false;
  KeyBits bits;
  FirstDigit digit;
  /// The keys rise: the items are in input order, with their keys.
  bool rising = false;
  /// Else bucket b is items[starts[b], starts[b + 1]), its lines bytes[b]
  /// bytes; the largest holds |largest| items.
  std::vector<size_t> starts;
  std::vector<uint64_t> bytes;
  size_t largest = 0;
  /// The key of the chunk's last line.
  uint64_t last_key = 0;
  /// Where the items are, unless the buckets lie one after another.
  BucketLists lists;
};

/// The pieces of the chunk being sorted, its items, and room as large for
/// the sort to move them to where it needs it: kept from chunk to chunk.
struct ChunkIndex {
  std::vector<Piece> pieces;
  SortItem* items = nullptr;
  SortItem* scratch = nullptr;
  size_t capacity = 0;
  size_t scratch_capacity = 0;
  ChunkBuckets buckets;
};

/// Where a chunk of at most |max_lines| lines ends in a window of |n|
/// bytes: after a line end, or at the window's end when that is the
/// input's. 0 when the window holds no whole line.
size_t chunk_end(const char* p, size_t n, bool at_end, size_t max_lines);

/// Splits a chunk into one piece per thread (of |threads|), at line ends.
void split_chunk(ChunkIndex* index, const char* data, size_t size, int threads);

/// Counts the lines of each piece side by side: their sum.
size_t count_chunk(ChunkIndex* index);

/// Indexes the pieces side by side: straight into the buckets of their
/// keys where |into_buckets| and the chunk allow (index->buckets), else
/// their items one after another with their prefixes in the scratch room.
// Into buckets the index needs half the memory, but counts the lines'
// keys in a pass of its own: as fast for a chunk that is all the input,
// and on two processors for runs, but 1.2x the time on 15 for 2 GB in
// runs of 320 MB.
void index_chunk(ChunkIndex* index, const KeyFields& fields,
                 bool into_buckets = true);

/// index_chunk straight into the buckets for a chunk whose lines were not
/// counted: one pass less. False, and the chunk must be counted and
/// indexed as usual, where a fault stopped it, where its lines are more
/// than |max_lines| or than a sample of them says, or too few.
bool index_uncounted(ChunkIndex* index, const KeyFields& fields,
                     size_t max_lines);

/// Reserves the items' room for |lines| items.
void reserve_items(ChunkIndex* index, size_t lines);

/// Reserves the scratch room for |lines| items.
void reserve_scratch(ChunkIndex* index, size_t lines);

/// Gives the items' memory back.
void release_items(ChunkIndex* index);

/// Reports a fault found while indexing the chunk of |chunk_size| bytes,
/// whose lines follow |lines_before| others of |path|; false if there was
/// one. |chunk_is_all_left|: the chunk ends the input. |short_line| gets
/// the number of the line too short for its key that was reported, else 0.
bool check_pieces(const ChunkIndex& index, size_t chunk_size,
                  bool chunk_is_all_left, uint64_t lines_before,
                  const char* path, const KeyFields& fields, const Reporter* r,
                  uint64_t* short_line);
