// Keys cut out of a line at fixed byte positions, and their order. A key is
// a plain array of n views into its line, one per field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler.h"
#include "same_bytes.h"

/// Cuts one field. A negative start lies beyond any line, and a negative
/// length reaches to the end of the line, however long the line. False when
/// the start lies beyond the end of the line; a start equal to the line's
/// length gives an empty field.
inline bool cut_field(std::string_view line, int32_t start, int32_t length,
                      std::string_view* field) {
  // Widened with their sign, negative numbers become counts of 2^63 bytes
  // and more: beyond every line, and to the end of every line.
  uint64_t from = static_cast<uint64_t>(int64_t{start});
  if (from > line.size()) return false;
  uint64_t room = line.size() - from;
  uint64_t take = static_cast<uint64_t>(int64_t{length});
  *field = std::string_view(line.data() + from,
                            static_cast<size_t>(take < room ? take : room));
  return true;
}

/// Where a file's key lies in its lines: n fields, each a start and a
/// length, in the order of the operands. Built once from them; every step
/// that cuts, compares, copies, checks or samples a key takes it.
struct KeyFields {
  KeyFields() = default;
  /// |field_starts| and |field_lengths| have one entry per field, at least one.
  KeyFields(std::vector<int32_t> field_starts,
            std::vector<int32_t> field_lengths)
      : starts(std::move(field_starts)),
        lengths(std::move(field_lengths)),
        n(static_cast<int>(starts.size())) {}
  std::vector<int32_t> starts;
  std::vector<int32_t> lengths;
  int n = 0;
};

/// The number of fields: |kFields| where a caller built for one count
/// knows it (the loops over fields then fold away), else the fields' own.
template <int kFields>
inline int field_count(const KeyFields& fields) {
  return kFields > 0 ? kFields : fields.n;
}

/// Cuts all fields into |key|. Returns -1, or the index of the first field
/// whose start lies beyond the end of the line.
template <int kFields = 0>
inline int extract_key(std::string_view line, const KeyFields& fields,
                       std::string_view* key) {
  const int32_t* starts = fields.starts.data();
  const int32_t* lengths = fields.lengths.data();
  int n = field_count<kFields>(fields);
  for (int i = 0; i < n; ++i) {
    if (!cut_field(line, starts[i], lengths[i], &key[i])) return i;
  }
  return -1;
}

// The first differing byte of two 8-byte words decides their order.
inline int compare_words(const unsigned char* p, const unsigned char* q) {
  uint64_t x, y;
  std::memcpy(&x, p, 8);
  std::memcpy(&y, q, 8);
  if (x == y) return 0;
#if defined(KEYED_LITTLE_ENDIAN)
  x = swap_bytes(x);
  y = swap_bytes(y);
  return x < y ? -1 : 1;
#else
  int c = std::memcmp(p, q, 8);
  return c < 0 ? -1 : 1;
#endif
}

/// How many bytes at the start of a line hold all of its key: no field
/// reaches past them. A field with a negative start is never cut, and one
/// with a negative length reaches to the end of the line.
inline size_t key_extent(const KeyFields& fields) {
  size_t extent = 0;
  for (int i = 0; i < fields.n; ++i) {
    int32_t start = fields.starts[static_cast<size_t>(i)];
    int32_t length = fields.lengths[static_cast<size_t>(i)];
    if (start < 0) continue;
    if (length < 0) return SIZE_MAX;
    size_t end = static_cast<size_t>(start) + static_cast<size_t>(length);
    if (end > extent) extent = end;
  }
  return extent;
}

/// Unsigned byte order in which a proper prefix orders first.
inline int compare_fields(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
  if (common > 32) {
    int c = std::memcmp(p, q, common);
    if (c != 0) return c < 0 ? -1 : 1;
  } else if (common >= 8) {
    // Keys are short: comparing words here costs less than a call to
    // memcmp (about 8% of a merge's instructions with 12-byte keys). The
    // last word may overlap the one before: its bytes were equal.
    for (size_t i = 0; i + 8 < common; i += 8) {
      if (int c = compare_words(p + i, q + i)) return c;
    }
    if (int c = compare_words(p + common - 8, q + common - 8)) return c;
  } else {
    for (size_t i = 0; i < common; ++i) {
      if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

/// Orders two keys of n fields field by field: -1, 0 or 1.
inline int compare_keys(const std::string_view* a, const std::string_view* b,
                        int n) {
  for (int i = 0; i < n; ++i) {
    if (int c = compare_fields(a[i], b[i])) return c;
  }
  return 0;
}

/// Orders the key of |line| against |key| as compare_keys would, cutting
/// each field only when the fields before it are equal: -1, 0 or 1, or
/// kNoKey when a field of |line| cannot be cut.
inline constexpr int kNoKey = 2;
template <int kFields = 0>
inline int compare_line_key(std::string_view line, const KeyFields& fields,
                            const std::string_view* key) {
  const int32_t* starts = fields.starts.data();
  const int32_t* lengths = fields.lengths.data();
  int n = field_count<kFields>(fields);
  for (int i = 0; i < n; ++i) {
    std::string_view field;
    if (!cut_field(line, starts[i], lengths[i], &field)) return kNoKey;
    if (int c = compare_fields(field, key[i])) return c;
  }
  return 0;
}

/// Bytes [begin, end) of a line, as a comparison leaves them out.
struct ByteSpan {
  size_t begin = 0;
  size_t end = 0;
};

/// Spans in order, joined where they touch or overlap, the empty ones
/// dropped: the form lines_agree_outside takes.
std::vector<ByteSpan> joined_spans(std::vector<ByteSpan> spans);

/// Whether |a| and |b| hold the same bytes at every offset outside
/// |spans| (joined_spans' form): where one line has a byte the other must
/// have the same byte, and past the end of both nothing is compared.
inline bool lines_agree_outside(std::string_view a, std::string_view b,
                                const std::vector<ByteSpan>& spans) {
  size_t from = 0;
  auto piece = [](std::string_view line, size_t begin, size_t end) {
    if (begin >= line.size()) return std::string_view();
    return line.substr(begin, end - begin);
  };
  for (const ByteSpan& span : spans) {
    if (!same_bytes(piece(a, from, span.begin), piece(b, from, span.begin))) {
      return false;
    }
    from = span.end;
  }
  return same_bytes(piece(a, from, SIZE_MAX), piece(b, from, SIZE_MAX));
}

/// A key that outlives its line. The storage is reused, so copying a key
/// of the same size again allocates nothing.
struct KeyCopy {
  KeyCopy() = default;
  KeyCopy(KeyCopy&&) = default;
  KeyCopy& operator=(KeyCopy&&) = default;
  // A copy would view the bytes of the original.
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  /// A vector, not a string: moving it keeps the bytes where the fields
  /// view them.
  std::vector<char> bytes;
  std::vector<std::string_view> fields;
};

void copy_key(KeyCopy* copy, const std::string_view* key, int n);
