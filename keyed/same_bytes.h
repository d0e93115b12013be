// Whether two lines are the same bytes: the question both the line
// reader (two inputs read in step) and the keys (a line's bytes left out
// of a comparison) ask, below either of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler.h"

/// Whether two lines are the same bytes.
// Most lines of a comparison are the same on both sides, and short: here
// the call to memcmp cost a tenth of a merge's time (perf, 48-byte lines).
inline bool same_bytes(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 64) return std::memcmp(p, q, n) == 0;
  if (n >= 16) {
#if defined(KEYED_SSE2)
    // Blocks of sixteen bytes from both ends, which may overlap, all
    // compared before one test.
    auto equal = [&](size_t i) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
      return _mm_cmpeq_epi8(x, y);
    };
    __m128i all = _mm_and_si128(equal(0), equal(n - 16));
    if (n > 32)
      all = _mm_and_si128(all, _mm_and_si128(equal(16), equal(n - 32)));
    return _mm_movemask_epi8(all) == 0xFFFF;
#else
    return std::memcmp(p, q, n) == 0;
#endif
  }
  if (n >= 8) {
    uint64_t x, y, u, v;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    std::memcpy(&u, p + n - 8, 8);
    std::memcpy(&v, q + n - 8, 8);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}
