#include "radix_sort.h"

#include <algorithm>
#include <cstring>

#include "keyed/threads.h"

namespace {

constexpr int kFirstDigitBits = 11;
constexpr int kDigitBits = 8;

/// Sorts the bucket a[0, n), whose keys agree above their low |bits|
/// bits, by those bits, with tmp[0, n) to move them to; ends in |a|.
void sort_bucket(SortItem* a, SortItem* tmp, size_t n, int bits) {
  if (n < 2 || bits == 0) return;
  if (n <= 32) {
    // Insertion keeps equal keys in their order.
    for (size_t i = 1; i < n; ++i) {
      SortItem v = a[i];
      size_t j = i;
      for (; j > 0 && v.key < a[j - 1].key; --j) a[j] = a[j - 1];
      a[j] = v;
    }
    return;
  }
  SortItem* from = a;
  SortItem* to = tmp;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    size_t next[kBuckets] = {};
    for (size_t i = 0; i < n; ++i) ++next[(from[i].key >> shift) & 0xFF];
    size_t at = 0;
    bool moves = true;
    for (size_t d = 0; d < kBuckets; ++d) {
      if (next[d] == n) moves = false;
      size_t count = next[d];
      next[d] = at;
      at += count;
    }
    if (!moves) continue;
    for (size_t i = 0; i < n; ++i) {
      to[next[(from[i].key >> shift) & 0xFF]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, n * sizeof(SortItem));
}

/// Orders a[0, n) by key, equal keys kept in their order.
void insertion_sort(SortItem* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    SortItem v = a[i];
    size_t j = i;
    for (; j > 0 && v.key < a[j - 1].key; --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

/// Sorts a[0, n) by the low |bits| bits of their keys, keeping the order
/// of equal keys, a digit of |width| bits (at most kFirstDigitBits) a
/// pass; ends in |a|.
void sort_lsd(SortItem* a, SortItem* tmp, size_t n, int bits, int width) {
  SortItem* from = a;
  SortItem* to = tmp;
  size_t digits = size_t{1} << width;
  uint64_t mask = digits - 1;
  uint32_t next[size_t{1} << kFirstDigitBits];
  for (int shift = 0; shift < bits; shift += width) {
    std::memset(next, 0, digits * sizeof(uint32_t));
    for (size_t i = 0; i < n; ++i) ++next[(from[i].key >> shift) & mask];
    uint32_t at = 0;
    bool moves = true;
    for (size_t d = 0; d < digits; ++d) {
      if (next[d] == n) moves = false;
      uint32_t count = next[d];
      next[d] = at;
      at += count;
    }
    if (!moves) continue;
    for (size_t i = 0; i < n; ++i) {
      to[next[(from[i].key >> shift) & mask]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, n * sizeof(SortItem));
}

// Below this many items insertion is cheaper than another digit.
constexpr size_t kInsertionItems = 40;

}  // namespace

void sort_in_cache(SortItem* a, SortItem* tmp, size_t n, int bits) {
  if (n < 2 || bits == 0) return;
  if (n <= kInsertionItems) {
    insertion_sort(a, n);
    return;
  }
  // About one item a digit's value: wider digits leave most empty.
  int width = 1;
  while (width < kFirstDigitBits && (size_t{1} << width) < n) ++width;
  // Keys of few bits, as of digits, fill few values of each digit: then
  // passes from the least significant digit up move each item once a
  // pass, with no part left small enough to leave to insertion.
  int most = width < kDigitBits ? kDigitBits : width;
  int passes = (bits + most - 1) / most;
  if (passes <= 3 && n <= UINT32_MAX) {
    sort_lsd(a, tmp, n, bits, (bits + passes - 1) / passes);
    return;
  }
  if (width > bits) width = bits;
  int shift = bits - width;
  size_t digits = size_t{1} << width;
  uint64_t mask = digits - 1;
  size_t next[(size_t{1} << kFirstDigitBits) + 1];
  std::memset(next, 0, (digits + 1) * sizeof(size_t));
  for (size_t i = 0; i < n; ++i) ++next[((a[i].key >> shift) & mask) + 1];
  for (size_t d = 1; d <= digits; ++d) next[d] += next[d - 1];
  for (size_t i = 0; i < n; ++i) tmp[next[(a[i].key >> shift) & mask]++] = a[i];
  // next[d] is now where digit d ends.
  size_t begin = 0;
  for (size_t d = 0; d < digits; ++d) {
    size_t end = next[d];
    size_t count = end - begin;
    if (count > 1 && shift > 0) {
      if (count <= kInsertionItems) {
        insertion_sort(tmp + begin, count);
      } else {
        sort_in_cache(tmp + begin, a + begin, count, shift);
      }
    }
    begin = end;
  }
  std::memcpy(a, tmp, n * sizeof(SortItem));
}

FirstDigit first_digit(int bits, int widest) {
  FirstDigit d;
  if (widest > kFirstDigitBits) widest = kFirstDigitBits;
  int digit = bits < widest ? bits : widest;
  d.shift = bits - digit;
  d.mask = (uint64_t{1} << digit) - 1;
  return d;
}

Scattered radix_scatter(SortItem* items, SortItem* scratch, size_t n, int bits,
                        std::vector<size_t>* counts, size_t parts) {
  FirstDigit d = first_digit(bits);
  size_t buckets = static_cast<size_t>(d.mask) + 1;
  Scattered s;
  s.items = scratch;
  s.spare = items;
  s.shift = d.shift;
  // Where each bucket starts, and where each part's items of it go.
  s.starts.assign(buckets + 1, n);
  size_t at = 0;
  for (size_t b = 0; b < buckets; ++b) {
    s.starts[b] = at;
    for (size_t t = 0; t < parts; ++t) {
      size_t count = (*counts)[t * buckets + b];
      (*counts)[t * buckets + b] = at;
      at += count;
    }
  }
  side_by_side(parts, [&](size_t t) {
    size_t* next = &(*counts)[t * buckets];
    size_t end = part_begin(n, t + 1, parts);
    for (size_t i = part_begin(n, t, parts); i < end; ++i) {
      const SortItem& item = items[i];
      scratch[next[(item.key >> d.shift) & d.mask]++] = item;
    }
  });
  return s;
}

void finish_buckets(const Scattered& s, size_t first, size_t last,
                    SortItem* room) {
  for (size_t b = first; b < last; ++b) {
    size_t begin = s.starts[b];
    SortItem* tmp = s.spare != nullptr ? s.spare + begin : room;
    sort_bucket(s.items + begin, tmp, s.starts[b + 1] - begin, s.shift);
  }
}

void finish_all_buckets(const Scattered& s, size_t parts) {
  // Each part of the buckets a run of whole ones with about its share of
  // the items; the bucket's room in |spare| is free to move them to.
  size_t buckets = s.starts.size() - 1;
  size_t n = s.starts[buckets];
  std::vector<size_t> first(parts + 1, buckets);
  first[0] = 0;
  for (size_t t = 1, b = 0; t < parts; ++t) {
    while (b < buckets && s.starts[b] < part_begin(n, t, parts)) ++b;
    first[t] = b;
  }
  std::vector<std::vector<SortItem>> rooms(parts);
  if (s.spare == nullptr) {
    for (auto& room : rooms) room.resize(s.largest);
  }
  side_by_side(parts, [&](size_t t) {
    finish_buckets(s, first[t], first[t + 1], rooms[t].data());
  });
}

SortItem* radix_sort(SortItem* items, SortItem* scratch, size_t n, int bits,
                     std::vector<size_t>* counts, size_t parts) {
  if (bits == 0 || n < 2) return items;
  if (n < 4096) {
    // Offsets rise with input order, so ties on the key go by it.
    std::sort(items, items + n, [](const SortItem& a, const SortItem& b) {
      return a.key != b.key ? a.key < b.key : a.place < b.place;
    });
    return items;
  }
  Scattered s = radix_scatter(items, scratch, n, bits, counts, parts);
  finish_all_buckets(s, parts);
  return s.items;
}
