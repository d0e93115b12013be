// Keys of lines as the sort compares them: a prefix of 16 bytes as two
// numbers, and the merges' order on whole lines where prefixes tie.
// Inline: both are asked once a line or more, in the sort's hottest loops.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "keyed/compiler.h"
#include "keyed/keys.h"

/// The first 16 bytes of a key, as two numbers that order as the key
/// does wherever they differ: equal prefixes say nothing, and the lines'
/// keys decide (compare_line_keys), unless both keys are |whole| (every
/// field its full length, all within the prefix): then they are equal.
struct KeyPrefix {
  uint64_t high = 0;
  uint64_t low = 0;
  bool whole = false;
};

/// key_prefix where the first field holds the whole prefix: two words,
/// read in the byte order of memcmp.
inline KeyPrefix wide_key_prefix(const std::string_view* key,
                                 const KeyFields& fields) {
  uint64_t words[2];
  std::memcpy(words, key[0].data(), 16);
#if defined(KEYED_LITTLE_ENDIAN)
  words[0] = swap_bytes(words[0]);
  words[1] = swap_bytes(words[1]);
#endif
  KeyPrefix prefix;
  prefix.high = words[0];
  prefix.low = words[1];
  prefix.whole =
      fields.n == 1 && key[0].size() == 16 && fields.lengths[0] == 16;
  return prefix;
}

/// The prefix of |key|, the fields extract_key cut from a line.
inline KeyPrefix key_prefix(const std::string_view* key,
                            const KeyFields& fields) {
  // The fields' bytes one after another, as long as each field is whole
  // (as long as its declared length): then the same byte of two keys
  // belongs to the same field of both. At the first field cut short, zero
  // bytes follow it. Where two prefixes differ first, either both bytes
  // lie within one field, or the key with the zero byte has a field that
  // ends there and is a proper prefix of the other's: both order the keys
  // as compare_keys does. Two keys whose fields are all whole and fit in
  // the prefix are the same bytes field by field when their prefixes are.
  if (key[0].size() >= 16) return wide_key_prefix(key, fields);
  KeyPrefix prefix;
  unsigned char bytes[16] = {0};
  size_t at = 0;
  bool whole = true;
  for (int i = 0; i < fields.n; ++i) {
    std::string_view field = key[i];
    size_t take = field.size() < 16 - at ? field.size() : 16 - at;
    if (take > 0) std::memcpy(bytes + at, field.data(), take);
    at += take;
    int32_t length = fields.lengths[static_cast<size_t>(i)];
    if (length < 0 || field.size() != static_cast<size_t>(length) ||
        take < field.size()) {
      whole = false;
      break;
    }
  }
  for (size_t i = 0; i < 8; ++i) prefix.high = prefix.high << 8 | bytes[i];
  for (size_t i = 8; i < 16; ++i) prefix.low = prefix.low << 8 | bytes[i];
  prefix.whole = whole;
  return prefix;
}

/// The merges' order of two lines by their keys: below 0, 0 or above.
// Cuts field by field: every line here was checked to hold its whole key.
inline int compare_line_keys(std::string_view a, std::string_view b,
                             const KeyFields& fields) {
  for (int i = 0; i < fields.n; ++i) {
    std::string_view x, y;
    cut_field(a, fields.starts[static_cast<size_t>(i)],
              fields.lengths[static_cast<size_t>(i)], &x);
    cut_field(b, fields.starts[static_cast<size_t>(i)],
              fields.lengths[static_cast<size_t>(i)], &y);
    if (int c = compare_fields(x, y)) return c;
  }
  return 0;
}
