// The radix sort of a chunk's items by their key bits: the most
// significant digit first, one scatter over memory, then each bucket,
// small enough to stay where the processor keeps it, finished by its
// other digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sort_item.h"

/// Where the first digit sits in a key: the buckets the keys are counted
/// in as they are made.
struct FirstDigit {
  int shift = 0;
  uint64_t mask = 0;
};

/// The first digit of keys of |bits| bits, at most |widest| bits wide.
FirstDigit first_digit(int bits, int widest = 11);

/// Sorts a[0, n), whose keys agree above their low |bits| bits, by those
/// bits, keeping the order of equal keys, with tmp[0, n) to move them to:
/// the most significant digit first, each part of a few items by
/// insertion. Meant for a bucket that fits where the processor keeps it.
void sort_in_cache(SortItem* a, SortItem* tmp, size_t n, int bits);

/// Items scattered by their first digit: bucket b is items[starts[b],
/// starts[b + 1]), its keys still to order by their low |shift| bits, with
/// as much room at the same place in |spare|, or, where that is null, in
/// room for the largest bucket that each thread brings.
struct Scattered {
  SortItem* items = nullptr;
  SortItem* spare = nullptr;
  std::vector<size_t> starts;
  int shift = 0;
  size_t largest = 0;
};

/// Scatters items[0, n) (4,096 or more, |bits| above 0) into |scratch| by
/// their first digit, |counts| as for radix_sort; the parts side by side.
Scattered radix_scatter(SortItem* items, SortItem* scratch, size_t n, int bits,
                        std::vector<size_t>* counts, size_t parts);

/// Finishes the buckets [first, last) of |s|, each where it is; |room|
/// holds s.largest items where s.spare is null.
void finish_buckets(const Scattered& s, size_t first, size_t last,
                    SortItem* room);

/// Finishes every bucket of |s|, in |parts| runs of whole buckets side by
/// side.
void finish_all_buckets(const Scattered& s, size_t parts);

/// Sorts items[0, n) by the low |bits| bits of their keys, keeping the
/// order of equal keys. |counts| has, for each of |parts| equal parts of
/// the items (part_begin) in turn, how many fall in each bucket of
/// first_digit(bits). The parts scatter side by side, and the buckets are
/// finished side by side. Returns where the sorted items are: |items| or
/// |scratch|.
// Fixed-width keys: a radix sort moves each item a few times, where
// std::sort on the prefixes took 350-390 ms for 2 million lines a thread.
SortItem* radix_sort(SortItem* items, SortItem* scratch, size_t n, int bits,
                     std::vector<size_t>* counts, size_t parts);
