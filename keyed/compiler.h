// What the fast paths take from the compiler beyond standard C++: SSE2,
// the lowest and highest set bits of a word, its count of set bits and a
// byte swap, each with a plain fallback so that any C++17 compiler builds
// them.
#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

/// KEYED_SSE2 is set where the SSE2 blocks are built: every x86-64 target
/// (MSVC never defines __SSE2__) and 32-bit ones that enable it. Building
/// with KEYED_NO_SIMD (CMake: -DKEYED_NO_SIMD=ON) takes their scalar twins
/// instead, so that the tests can run those.
#if !defined(KEYED_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64))
#define KEYED_SSE2 1
#include <emmintrin.h>
#endif

/// Keeps a function out of its callers where inlining it measured slower.
#if defined(_MSC_VER) && !defined(__clang__)
#define KEYED_NOINLINE __declspec(noinline)
#elif defined(__GNUC__)
#define KEYED_NOINLINE __attribute__((noinline))
#else
#define KEYED_NOINLINE
#endif

/// Asks for the cache line at |p|, to be read soon: where the lines to
/// come lie scattered, the processor cannot guess them.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

/// Set where a word loaded from memory has its first byte lowest, so that a
/// byte swap puts words in the byte order of memcmp.
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || \
    defined(_MSC_VER)
#define KEYED_LITTLE_ENDIAN 1
#endif

/// Plain C++ for the word operations below, where the compiler offers
/// no instruction for them.
namespace portable {

inline int lowest_set_bit(uint64_t x) {
  // The lowest bit alone, times a de Bruijn sequence, leaves a distinct
  // pattern in the top six bits for each position.
  static const unsigned char kPosition[64] = {
      0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,
      62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
      63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11,
      46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
  return kPosition[((x & (0 - x)) * 0x03F79D71B4CB0A89u) >> 58];
}

inline int highest_set_bit(uint64_t x) {
  int bit = 0;
  while (x >>= 1) ++bit;
  return bit;
}

inline int popcount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

inline uint64_t swap_bytes(uint64_t x) {
  uint64_t swapped = 0;
  for (int i = 0; i < 8; ++i, x >>= 8) swapped = (swapped << 8) | (x & 0xFF);
  return swapped;
}

}  // namespace portable

/// The index of the lowest set bit of |x|, which must not be 0.
inline int lowest_set_bit(uint64_t x) {
#if defined(__GNUC__)
  return __builtin_ctzll(x);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
  unsigned long at;
  _BitScanForward64(&at, x);
  return static_cast<int>(at);
#else
  return portable::lowest_set_bit(x);
#endif
}

/// The index of the highest set bit of |x|, which must not be 0.
inline int highest_set_bit(uint64_t x) {
#if defined(__GNUC__)
  return 63 - __builtin_clzll(x);
#else
  return portable::highest_set_bit(x);
#endif
}

/// The number of bits set in |x|.
inline int popcount(uint64_t x) {
#if defined(__GNUC__) && defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  // Without the instruction the compiler calls a function: this took a
  // tenth of a sort's time.
  return portable::popcount(x);
#endif
}

/// |x| with its eight bytes in the opposite order.
inline uint64_t swap_bytes(uint64_t x) {
#if defined(__GNUC__)
  return __builtin_bswap64(x);
#elif defined(_MSC_VER)
  return _byteswap_uint64(x);
#else
  return portable::swap_bytes(x);
#endif
}
