// The one rule for lines, for every reader of them (the line source's fast
// and slow paths, the parallel path's probes, the sorter): a line feed ends
// a line, a carriage return right before it belongs to the line end, a lone
// carriage return is data, and a byte 0x1A ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler.h"

inline constexpr char kEndOfInput = 0x1A;

/// The first line feed or 0x1A in p[0, n), or null.
// Lines are short, so a call to memchr per line costs more than the search
// itself: searching sixteen bytes at a time here took a merge from 200 to
// 181 million instructions (callgrind, 400,000 lines a side). Looking for
// 0x1A in the same pass spares a second pass over every byte read.
inline const char* find_line_end(const char* p, size_t n) {
#if defined(KEYED_SSE2)
  // 0x0A and 0x1A differ in one bit only: setting it finds both at once.
  static_assert(('\n' | 0x10) == kEndOfInput, "line end bytes");
  const __m128i bit = _mm_set1_epi8(0x10);
  const __m128i ends = _mm_set1_epi8(kEndOfInput);
  for (; n >= 16; p += 16, n -= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(chunk, bit), ends));
    if (mask != 0) return p + lowest_set_bit(static_cast<unsigned>(mask));
  }
#endif
  const char* feed_at = static_cast<const char*>(std::memchr(p, '\n', n));
  size_t before = feed_at ? static_cast<size_t>(feed_at - p) : n;
  const char* stop_at =
      static_cast<const char*>(std::memchr(p, kEndOfInput, before));
  return stop_at ? stop_at : feed_at;
}

/// One bit for each line feed or 0x1A in p[0, 64).
// Lines are short, so looking for the end of each line on its own costs
// more than marking all ends of 64 bytes at once and taking them in turn:
// that took a merge from 130 to 120 million instructions (callgrind, 400,000
// lines of 48 bytes a side).
inline uint64_t line_end_mask(const char* p) {
#if defined(KEYED_SSE2)
  const __m128i bit = _mm_set1_epi8(0x10);
  const __m128i ends = _mm_set1_epi8(kEndOfInput);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i);
    uint64_t bits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(chunk, bit), ends)));
    mask |= bits << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if ((p[i] | 0x10) == kEndOfInput) mask |= uint64_t{1} << i;
  }
  return mask;
#endif
}

/// Line feeds (and bytes 0x1A) in p[0, n).
inline size_t count_line_ends(const char* p, size_t n) {
  size_t count = 0, i = 0;
  for (; i + 64 <= n; i += 64) {
    count += static_cast<size_t>(popcount(line_end_mask(p + i)));
  }
  for (; i < n; ++i) count += (p[i] | 0x10) == kEndOfInput;
  return count;
}

/// The content of a line whose line feed is at p[length]: a carriage
/// return right before the line feed is part of the line end.
inline std::string_view line_before_feed(const char* p, size_t length) {
  if (length > 0 && p[length - 1] == '\r') --length;
  return std::string_view(p, length);
}

enum class Scan {
  /// A line feed ends the line.
  kLine,
  /// A 0x1A comes first: the input ends there.
  kStop,
  /// Neither: the bytes are a last line only where the input ends with them.
  kMore,
};

struct ScannedLine {
  /// kLine: the line's content. kStop and kMore: the bytes before the 0x1A
  /// or all of them, as they are (a carriage return there is data).
  std::string_view line;
  /// The bytes the line takes up, its line end included; for kStop where
  /// the 0x1A is.
  size_t span = 0;
};

/// The next line of p[0, n).
inline Scan scan_line(const char* p, size_t n, ScannedLine* out) {
  const char* end = find_line_end(p, n);
  if (end == nullptr) {
    out->line = std::string_view(p, n);
    out->span = n;
    return Scan::kMore;
  }
  size_t length = static_cast<size_t>(end - p);
  if (*end == kEndOfInput) {
    out->line = std::string_view(p, length);
    out->span = length;
    return Scan::kStop;
  }
  out->line = line_before_feed(p, length);
  out->span = length + 1;
  return Scan::kLine;
}
