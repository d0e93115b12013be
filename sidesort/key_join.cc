#include "key_join.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "keyed/compiler.h"
#include "keyed/keys.h"
#include "keyed/line_scan.h"
#include "keyed/platform_memory.h"
#include "keyed/threads.h"
#include "line_keys.h"

namespace {

// A line as the join holds it: its place and the low half of its key's
// hash (the high half chose its partition).
struct KeyEntry {
  const char* line;
  uint32_t length;
  uint32_t tag;
};

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint32_t kRightSlot = uint32_t{1} << 31;
// Lines a partition holds about: its table stays in a processor's cache.
constexpr uint64_t kPartitionLines = 4096;
constexpr int kMostPartitionBits = 12;
// Slots a partition's lines may look at, each, and beside them. With a
// table at most half full a line looks at two or three; lines whose keys
// hash to one place (an input made so: the hash is no secret) would look
// at each other's, in time that grows with the square of their number.
constexpr uint64_t kProbesPerLine = 32;
constexpr uint64_t kProbesBeside = 4096;

uint64_t hash_word(uint64_t h, uint64_t word) {
  h = (h ^ word) * kMultiplier;
  return h ^ (h >> 29);
}

}  // namespace

// Every field's bytes and length: keys equal under compare_keys hash alike.
uint64_t join_key_hash(std::string_view line, const KeyFields& fields) {
  uint64_t h = 0;
  for (int i = 0; i < fields.n; ++i) {
    std::string_view f;
    cut_field(line, fields.starts[static_cast<size_t>(i)],
              fields.lengths[static_cast<size_t>(i)], &f);
    const char* p = f.data();
    size_t n = f.size();
    h = hash_word(h, n);
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = hash_word(h, word);
    }
    if (n > 0) {
      // A call to memcpy of a few bytes cost more than the rest of the hash.
      uint64_t word = 0;
      for (size_t b = 0; b < n; ++b) {
        word |= uint64_t{static_cast<unsigned char>(p[b])} << (8 * b);
      }
      h = hash_word(h, word);
    }
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

namespace {

// Whether two lines' keys, each cut by its own fields, are equal as the
// merge orders them (compare_keys == 0).
bool keys_equal(std::string_view a, const KeyFields& fa, std::string_view b,
                const KeyFields& fb) {
  for (int i = 0; i < fa.n; ++i) {
    size_t f = static_cast<size_t>(i);
    std::string_view x, y;
    cut_field(a, fa.starts[f], fa.lengths[f], &x);
    cut_field(b, fb.starts[f], fb.lengths[f], &y);
    if (!same_bytes(x, y)) return false;
  }
  return true;
}

// Calls |each| on every line of [p, end), which starts a line. False at a
// 0x1A: the input would end there, which the join leaves to the sort.
template <typename Each>
bool each_line(const char* p, const char* end, const Each& each) {
  while (p < end) {
    const char* feed = find_line_end(p, static_cast<size_t>(end - p));
    if (feed == nullptr) {
      each(std::string_view(p, static_cast<size_t>(end - p)));
      return true;
    }
    if (*feed == kEndOfInput) return false;
    each(line_before_feed(p, static_cast<size_t>(feed - p)));
    p = feed + 1;
  }
  return true;
}

// Entries in large pages where the system has them: fresh memory touched
// a small page at a time cost here about as much as the join itself, and
// as much again to give back.
struct EntryArray {
  EntryArray() = default;
  EntryArray(const EntryArray&) = delete;
  EntryArray& operator=(const EntryArray&) = delete;
  ~EntryArray() { reset(); }
  void reset() {
    if (pages) {
      free_pages(data, bytes);
    } else {
      delete[] data;
    }
    data = nullptr;
    pages = false;
  }
  void allocate(size_t n) {
    reset();
    bytes = n * sizeof(KeyEntry);
    void* p = allocate_pages(bytes);
    pages = p != nullptr;
    data = pages ? static_cast<KeyEntry*>(p) : new KeyEntry[n];
  }
  KeyEntry* get() const { return data; }
  KeyEntry* data = nullptr;
  size_t bytes = 0;
  bool pages = false;
};

// One side, cut into a part for each thread at line starts; its entries
// in partitions, each partition's in input order.
struct JoinSide {
  JoinInput in;
  std::vector<size_t> bounds;
  /// Lines of each thread's part in each partition; then where the part
  /// writes its next entry of that partition.
  std::vector<uint64_t> at;
  std::vector<uint64_t> partition_begin;
  EntryArray entries;
  uint64_t lines = 0;
};

void cut_parts(JoinSide* s, size_t parts) {
  s->bounds.assign(parts + 1, s->in.size);
  s->bounds[0] = 0;
  for (size_t t = 1; t < parts; ++t) {
    size_t x = part_begin(s->in.size, t, parts);
    size_t b = s->in.size;
    if (x > 0 && x < s->in.size) {
      const char* feed = find_line_end(s->in.data + x - 1, s->in.size - x + 1);
      if (feed != nullptr) b = static_cast<size_t>(feed - s->in.data) + 1;
    }
    s->bounds[t] = std::max(b, s->bounds[t - 1]);
  }
}

// What the threads of one join share.
struct Join {
  JoinSide side[2];
  const JoinRequest* q = nullptr;
  size_t parts = 1;
  int bits = 0;
  size_t partitions = 1;
  /// A line too short for its key, or too long for an entry; a duplicate
  /// key; no memory; too many lines printed. Any stops the join.
  std::atomic<bool> refused{false};
  std::atomic<uint64_t> printed{0};
  uint64_t most_printed = 0;
  std::atomic<size_t> next_partition{0};
};

size_t partition_of(const Join& j, uint64_t h) {
  return j.bits == 0 ? 0 : static_cast<size_t>(h >> (64 - j.bits));
}

// Whether every field of |line|'s key can be cut.
bool key_fits(std::string_view line, const KeyFields& fields) {
  for (int i = 0; i < fields.n; ++i) {
    std::string_view f;
    if (!cut_field(line, fields.starts[static_cast<size_t>(i)],
                   fields.lengths[static_cast<size_t>(i)], &f)) {
      return false;
    }
  }
  return true;
}

// The first pass: each part's lines counted by partition; a line too
// short for its key refuses the join.
void count_part(Join* j, JoinSide* s, size_t t) {
  uint64_t* at = s->at.data() + t * j->partitions;
  const KeyFields& fields = *s->in.fields;
  bool bad = false;
  bool whole =
      each_line(s->in.data + s->bounds[t], s->in.data + s->bounds[t + 1],
                [&](std::string_view line) {
                  if (!key_fits(line, fields) || line.size() >= UINT32_MAX) {
                    bad = true;
                    return;
                  }
                  ++at[partition_of(*j, join_key_hash(line, fields))];
                });
  if (bad || !whole) j->refused = true;
}

// The second pass: each line's entry at its place in its partition.
void fill_part(Join* j, JoinSide* s, size_t t) {
  uint64_t* at = s->at.data() + t * j->partitions;
  const KeyFields& fields = *s->in.fields;
  KeyEntry* entries = s->entries.get();
  each_line(s->in.data + s->bounds[t], s->in.data + s->bounds[t + 1],
            [&](std::string_view line) {
              uint64_t h = join_key_hash(line, fields);
              entries[at[partition_of(*j, h)]++] = {
                  line.data(), static_cast<uint32_t>(line.size()),
                  static_cast<uint32_t>(h)};
            });
}

// Turns the counts into the places each part writes its entries at.
void place_entries(Join* j, JoinSide* s) {
  s->partition_begin.assign(j->partitions + 1, 0);
  uint64_t place = 0;
  for (size_t p = 0; p < j->partitions; ++p) {
    s->partition_begin[p] = place;
    for (size_t t = 0; t < j->parts; ++t) {
      uint64_t& at = s->at[t * j->partitions + p];
      uint64_t n = at;
      at = place;
      place += n;
    }
  }
  s->partition_begin[j->partitions] = place;
  s->lines = place;
}

// One thread's share of the classing: its table, reused for each
// partition it takes, and the lines and counts of its partitions.
struct JoinWorker {
  std::vector<uint32_t> table;
  std::vector<uint8_t> matched;
  std::vector<JoinedLine> lines[kClassCount];
  uint64_t counts[kClassCount] = {};
  uint64_t printed = 0;
  /// Slots the partition's lines may still look at.
  uint64_t probes_left = 0;
};

// Whether one more slot may be looked at: past the bound, the join leaves
// the run to the sort, whatever the keys.
bool may_probe(JoinWorker* w) {
  if (w->probes_left == 0) return false;
  --w->probes_left;
  return true;
}

std::string_view line_of(const KeyEntry& e) {
  return std::string_view(e.line, e.length);
}

void keep(const Join& j, JoinWorker* w, int c, std::string_view line,
          std::string_view partner = {}) {
  ++w->counts[c];
  if (!j.q->printed[c]) return;
  w->lines[c].push_back({line, partner});
  ++w->printed;
}

// An empty table of at least twice |n| slots, for a partition of |lines|
// lines; its mask.
size_t empty_table(JoinWorker* w, size_t n, size_t lines) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  w->table.assign(size, 0);
  w->probes_left = kProbesPerLine * lines + kProbesBeside;
  return size - 1;
}

struct PartitionEntries {
  const KeyEntry* l;
  const KeyEntry* r;
  size_t nl, nr;
};

PartitionEntries partition_entries(const Join& j, size_t p) {
  const JoinSide& l = j.side[0];
  const JoinSide& r = j.side[1];
  PartitionEntries e;
  e.l = l.entries.get() + l.partition_begin[p];
  e.r = r.entries.get() + r.partition_begin[p];
  e.nl = static_cast<size_t>(l.partition_begin[p + 1] - l.partition_begin[p]);
  e.nr = static_cast<size_t>(r.partition_begin[p + 1] - r.partition_begin[p]);
  return e;
}

// Puts the left keys in the table; |unique|: a key twice refuses (sidecmp),
// else it stands once (sidepick). False too where the lines look at too
// many slots.
bool table_left(JoinWorker* w, const PartitionEntries& e, const KeyFields& f,
                size_t mask, bool unique) {
  uint32_t* table = w->table.data();
  for (size_t i = 0; i < e.nl; ++i) {
    const KeyEntry& x = e.l[i];
    size_t s = x.tag & mask;
    bool found = false;
    for (; table[s] != 0; s = (s + 1) & mask) {
      if (!may_probe(w)) return false;
      const KeyEntry& o = e.l[table[s] - 1];
      if (o.tag == x.tag && keys_equal(line_of(o), f, line_of(x), f)) {
        found = true;
        break;
      }
    }
    if (found && unique) return false;
    if (!found) table[s] = static_cast<uint32_t>(i + 1);
  }
  return true;
}

// sidecmp: the right line |k| pairs with the left line of its key, or is
// right only and stands in the table for a later right line of its key.
bool compare_right(const Join& j, JoinWorker* w, const PartitionEntries& e,
                   size_t k, size_t mask) {
  const KeyFields& f = *j.side[0].in.fields;
  uint32_t* table = w->table.data();
  const KeyEntry& x = e.r[k];
  for (size_t s = x.tag & mask;; s = (s + 1) & mask) {
    uint32_t v = table[s];
    if (v == 0) {
      table[s] = static_cast<uint32_t>(k + 1) | kRightSlot;
      keep(j, w, 1, line_of(x));
      return true;
    }
    if (!may_probe(w)) return false;
    bool right = (v & kRightSlot) != 0;
    const KeyEntry& o = right ? e.r[(v & ~kRightSlot) - 1] : e.l[v - 1];
    if (o.tag != x.tag || !keys_equal(line_of(o), f, line_of(x), f)) continue;
    if (right || w->matched[v - 1] != 0) return false;
    w->matched[v - 1] = 1;
    // As the merge pairs them (cut_and_order in sidecmp).
    std::string_view l = line_of(o), r = line_of(x);
    const std::vector<ByteSpan>& out = *j.q->left_out;
    bool same =
        same_bytes(l, r) || (!out.empty() && lines_agree_outside(l, r, out));
    keep(j, w, same ? 2 : 3, l, r);
    return true;
  }
}

// Lines this far ahead are brought into the cache while the lines before
// them are compared.
constexpr size_t kPrefetchAhead = 8;

// The right line |k| and the left line its key likely pairs with: most of
// the join's time went to waiting for the lines of pairs, which lie all
// over the files.
void prefetch_pair(const PartitionEntries& e, const uint32_t* table,
                   size_t mask, size_t k) {
  if (k >= e.nr) return;
  const KeyEntry& x = e.r[k];
  uint32_t v = table[x.tag & mask];
  if (v == 0 || (v & kRightSlot) != 0 || e.l[v - 1].tag != x.tag) return;
  // Both ends: a pair's lines are compared whole.
  const KeyEntry& o = e.l[v - 1];
  prefetch(x.line);
  prefetch(x.line + x.length);
  prefetch(o.line);
  prefetch(o.line + o.length);
}

bool compare_partition(const Join& j, JoinWorker* w, size_t p) {
  PartitionEntries e = partition_entries(j, p);
  size_t mask = empty_table(w, e.nl + e.nr, e.nl + e.nr);
  if (!table_left(w, e, *j.side[0].in.fields, mask, true)) return false;
  w->matched.assign(e.nl, 0);
  for (size_t k = 0; k < e.nr; ++k) {
    prefetch_pair(e, w->table.data(), mask, k + kPrefetchAhead);
    if (!compare_right(j, w, e, k, mask)) return false;
  }
  for (size_t i = 0; i < e.nl; ++i) {
    if (w->matched[i] == 0) keep(j, w, 0, line_of(e.l[i]));
  }
  return true;
}

// sidepick: each right line present where a left line has its key.
bool pick_partition(const Join& j, JoinWorker* w, size_t p) {
  PartitionEntries e = partition_entries(j, p);
  const KeyFields& fl = *j.side[0].in.fields;
  const KeyFields& fr = *j.side[1].in.fields;
  size_t mask = empty_table(w, e.nl, e.nl + e.nr);
  if (!table_left(w, e, fl, mask, false)) return false;
  const uint32_t* table = w->table.data();
  for (size_t k = 0; k < e.nr; ++k) {
    prefetch_pair(e, table, mask, k + kPrefetchAhead);
    const KeyEntry& x = e.r[k];
    bool present = false;
    for (size_t s = x.tag & mask; table[s] != 0 && !present;
         s = (s + 1) & mask) {
      if (!may_probe(w)) return false;
      const KeyEntry& o = e.l[table[s] - 1];
      present = o.tag == x.tag && keys_equal(line_of(o), fl, line_of(x), fr);
    }
    keep(j, w, present ? 1 : 0, line_of(x));
  }
  return true;
}

// A thread's part of the classing: partitions as they come free, until
// all are done or the join is refused.
void join_partitions(Join* j, JoinWorker* w) {
  try {
    while (!j->refused) {
      size_t p = j->next_partition++;
      if (p >= j->partitions) return;
      bool ok = j->q->kind == JoinKind::kCompare ? compare_partition(*j, w, p)
                                                 : pick_partition(*j, w, p);
      uint64_t printed = w->printed;
      w->printed = 0;
      if (!ok || (j->printed += printed) > j->most_printed) j->refused = true;
    }
  } catch (const std::bad_alloc&) {
    j->refused = true;
  }
}

// A printed line as it is sorted: the first 16 bytes of its key as two
// numbers (key_prefix), which order most pairs without reading their
// lines, scattered over the file.
struct SortItem {
  uint64_t high, low;
  const JoinedLine* line;
  bool whole;
};

bool item_before(const SortItem& a, const SortItem& b, const KeyFields& f) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if (!(a.whole && b.whole)) {
    int c = compare_line_keys(a.line->line, b.line->line, f);
    if (c != 0) return c < 0;
  }
  // Ties in input order, as the sort keeps them (sidepick).
  return std::less<const char*>()(a.line->line.data(), b.line->line.data());
}

// Merges the sorted parts between |cut|s of |from| in levels, side by
// side; returns where the result is, |from| or |to|.
SortItem* merge_levels(SortItem* from, SortItem* to,
                       const std::vector<size_t>& cut, const KeyFields& f) {
  size_t parts = cut.size() - 1;
  auto less = [&f](const SortItem& a, const SortItem& b) {
    return item_before(a, b, f);
  };
  for (size_t width = 1; width < parts; width *= 2) {
    size_t pairs = (parts + 2 * width - 1) / (2 * width);
    side_by_side(pairs, [&](size_t i) {
      size_t a = cut[2 * width * i];
      size_t m = cut[std::min(2 * width * i + width, parts)];
      size_t e = cut[std::min(2 * width * (i + 1), parts)];
      std::merge(from + a, from + m, from + m, from + e, to + a, less);
    });
    std::swap(from, to);
  }
  return from;
}

// Sorts |v| in parts side by side, then merges the parts in levels.
void sort_lines(std::vector<JoinedLine>* v, const KeyFields& f,
                size_t threads) {
  size_t n = v->size();
  size_t parts = std::min(threads, n / 4096 + 1);
  std::vector<size_t> cut(parts + 1);
  for (size_t t = 0; t <= parts; ++t) cut[t] = part_begin(n, t, parts);
  std::vector<SortItem> items(n), other(n);
  std::vector<std::string_view> keys(parts * static_cast<size_t>(f.n));
  side_by_side(parts, [&](size_t t) {
    std::string_view* key = keys.data() + t * static_cast<size_t>(f.n);
    for (size_t i = cut[t]; i < cut[t + 1]; ++i) {
      const JoinedLine& l = (*v)[i];
      extract_key(l.line, f, key);
      KeyPrefix p = key_prefix(key, f);
      items[i] = {p.high, p.low, &l, p.whole};
    }
    std::sort(items.begin() + static_cast<ptrdiff_t>(cut[t]),
              items.begin() + static_cast<ptrdiff_t>(cut[t + 1]),
              [&f](const SortItem& a, const SortItem& b) {
                return item_before(a, b, f);
              });
  });
  const SortItem* sorted = merge_levels(items.data(), other.data(), cut, f);
  std::vector<JoinedLine> lines(n);
  side_by_side(parts, [&](size_t t) {
    for (size_t i = cut[t]; i < cut[t + 1]; ++i) lines[i] = *sorted[i].line;
  });
  v->swap(lines);
}

// About the lines of a side, from a few samples spread over it: enough to
// choose the partitions. From its first MiB alone, one long line there
// stood for the size of every line: two partitions for 8 million lines,
// so two threads and tables far beyond the cache, twice the time.
uint64_t guess_lines(const JoinSide& s) {
  constexpr size_t kSamples = 8;
  constexpr size_t kSampleBytes = size_t{128} << 10;
  size_t size = s.in.size;
  size_t sample = std::min(size, kSamples * kSampleBytes);
  uint64_t ends = 1;
  if (sample == size) {
    ends += count_line_ends(s.in.data, size);
  } else {
    for (size_t i = 0; i < kSamples; ++i) {
      size_t at = (size - kSampleBytes) / (kSamples - 1) * i;
      ends += count_line_ends(s.in.data + at, kSampleBytes);
    }
  }
  return size / (sample / ends + 1) + 1;
}

// Counts the lines of the first |sides| sides by partition, then places
// their entries. |others| lines more are classed without entries.
bool enter_lines(Join* j, size_t sides, uint64_t others) {
  j->partitions = size_t{1} << j->bits;
  for (size_t i = 0; i < sides; ++i) {
    cut_parts(&j->side[i], j->parts);
    j->side[i].at.assign(j->parts * j->partitions, 0);
  }
  side_by_side(j->parts, [j, sides](size_t t) {
    for (size_t i = 0; i < sides; ++i) count_part(j, &j->side[i], t);
  });
  if (j->refused) return false;
  for (size_t i = 0; i < sides; ++i) place_entries(j, &j->side[i]);
  uint64_t entered = j->side[0].lines + j->side[1].lines;
  uint64_t lines = entered + others;
  // Each line's entry, and room for a share of them printed, gathered and
  // sorted.
  uint64_t each = sizeof(KeyEntry) + sizeof(JoinedLine) / 2;
  if (lines >= kRightSlot || lines * each > j->q->budget) {
    return false;
  }
  j->most_printed = lines / j->q->printed_share;
  for (size_t i = 0; i < sides; ++i) {
    j->side[i].entries.allocate(j->side[i].lines);
  }
  side_by_side(j->parts, [j, sides](size_t t) {
    for (size_t i = 0; i < sides; ++i) fill_part(j, &j->side[i], t);
  });
  return true;
}

// Both sides in partitions, each partition joined on its own: its table
// and its lines' entries stay in the processor's cache.
bool join_in_partitions(Join* j, std::vector<JoinWorker>* workers) {
  uint64_t guess =
      (guess_lines(j->side[0]) + guess_lines(j->side[1])) / kPartitionLines;
  for (; guess > 1 && j->bits < kMostPartitionBits; guess /= 2) ++j->bits;
  if (!enter_lines(j, 2, 0)) return false;
  side_by_side(j->parts, [&](size_t t) { join_partitions(j, &(*workers)[t]); });
  return !j->refused;
}

// sidepick's right lines of one part, each classed as it is read.
void probe_part(Join* j, JoinWorker* w, size_t t, const uint32_t* table,
                size_t mask) {
  const JoinSide& s = j->side[1];
  const KeyFields& fl = *j->side[0].in.fields;
  const KeyFields& fr = *s.in.fields;
  const KeyEntry* left = j->side[0].entries.get();
  bool bad = false;
  bool whole = true;
  w->probes_left = kProbesBeside;
  try {
    whole = each_line(
        s.in.data + s.bounds[t], s.in.data + s.bounds[t + 1],
        [&](std::string_view line) {
          if (bad) return;
          if (!key_fits(line, fr) || line.size() >= UINT32_MAX ||
              w->printed > j->most_printed) {
            bad = true;
            return;
          }
          uint32_t tag = static_cast<uint32_t>(join_key_hash(line, fr));
          bool present = false;
          w->probes_left += kProbesPerLine;
          for (size_t at = tag & mask; table[at] != 0 && !present;
               at = (at + 1) & mask) {
            if (!may_probe(w)) {
              bad = true;
              return;
            }
            const KeyEntry& o = left[table[at] - 1];
            present = o.tag == tag && keys_equal(line_of(o), fl, line, fr);
          }
          keep(*j, w, present ? 1 : 0, line);
        });
  } catch (const std::bad_alloc&) {
    bad = true;
  }
  if (bad || !whole) j->refused = true;
}

// sidepick with few left lines: their one table stays in every
// processor's cache, so each right line is classed as its part is read,
// with no entry of its own.
constexpr uint64_t kFewLeftLines = uint64_t{1} << 16;

bool pick_from_one_table(Join* j, std::vector<JoinWorker>* workers) {
  uint64_t right = guess_lines(j->side[1]);
  if (!enter_lines(j, 1, right)) return false;
  j->side[1].partition_begin.assign(2, 0);
  JoinWorker& first = (*workers)[0];
  PartitionEntries e = partition_entries(*j, 0);
  // Far more than its samples told: one table would not stay in cache.
  if (e.nl > 4 * kFewLeftLines) return false;
  size_t mask = empty_table(&first, e.nl, e.nl);
  if (!table_left(&first, e, *j->side[0].in.fields, mask, false)) return false;
  std::vector<uint32_t> table;
  table.swap(first.table);
  cut_parts(&j->side[1], j->parts);
  // A guess of the right lines bounds each part's lines printed; their
  // count at the end decides.
  j->most_printed = (e.nl + 2 * right) / j->q->printed_share;
  side_by_side(j->parts, [&](size_t t) {
    probe_part(j, &(*workers)[t], t, table.data(), mask);
  });
  uint64_t printed = 0, lines = e.nl;
  for (const JoinWorker& w : *workers) {
    printed += w.printed;
    lines += w.counts[0] + w.counts[1];
  }
  return !j->refused && printed <= lines / j->q->printed_share;
}

// The lines of each printed class gathered from the workers and sorted.
void gather(const Join& j, std::vector<JoinWorker>* workers,
            JoinResult* result) {
  const KeyFields& f = *j.side[j.q->kind == JoinKind::kPick ? 1 : 0].in.fields;
  for (int c = 0; c < kClassCount; ++c) {
    size_t n = 0;
    for (JoinWorker& w : *workers) {
      result->counts[c] += w.counts[c];
      n += w.lines[c].size();
    }
    if (!j.q->printed[c]) continue;
    std::vector<JoinedLine>& lines = result->lines[c];
    lines.reserve(n);
    for (JoinWorker& w : *workers) {
      lines.insert(lines.end(), w.lines[c].begin(), w.lines[c].end());
      std::vector<JoinedLine>().swap(w.lines[c]);
    }
    sort_lines(&lines, f, j.parts);
  }
}

bool join_all(const JoinInput& left, const JoinInput& right,
              const JoinRequest& q, JoinResult* result) {
  Join j;
  j.q = &q;
  j.side[0].in = left;
  j.side[1].in = right;
  j.parts = q.threads > 1 ? static_cast<size_t>(q.threads) : 1;
  std::vector<JoinWorker> workers(j.parts);
  bool few =
      q.kind == JoinKind::kPick && guess_lines(j.side[0]) <= kFewLeftLines;
  if (!(few ? pick_from_one_table(&j, &workers)
            : join_in_partitions(&j, &workers))) {
    return false;
  }
  for (JoinSide& s : j.side) s.entries.reset();
  gather(j, &workers, result);
  return true;
}

}  // namespace

bool join_by_keys(const JoinInput& left, const JoinInput& right,
                  const JoinRequest& q, JoinResult* result) {
  try {
    return join_all(left, right, q, result);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
