// Which bits of the key prefixes a chunk's items keep: at most 64, the
// ones that vary within the chunk, high to low, so that one number per
// line orders the lines wherever those bits differ.
#pragma once

#include <cstdint>

/// The bits of the prefixes that an item's key keeps: runs of adjacent
/// bits, the high word's first, each from the top down.
struct KeyBits {
  /// Bits kept, at most 64.
  int count = 0;
  /// Every bit in which two prefixes differ is kept.
  bool all = true;
  int runs = 0;
  /// Runs [0, high_runs) are of the high word, the rest of the low.
  int high_runs = 0;
  unsigned char word[64] = {};
  unsigned char shift[64] = {};
  unsigned char width[64] = {};
  /// Run i is (word >> shift[i] & mask[i]) << to[i] in the key.
  uint64_t mask[64] = {};
  unsigned char to[64] = {};
};

/// The bits kept where the prefixes differ in |varying_high| and
/// |varying_low|: all of them where they are 64 or fewer, else the first
/// 64 (and |all| is false).
KeyBits choose_key_bits(uint64_t varying_high, uint64_t varying_low);

/// The kept bits of a prefix, in their order: two prefixes that differ
/// in them order as these do.
// Each run apart, not shifted in one after another: the runs of a key of
// digits are many, and then the processor takes several at once.
inline uint64_t key_bits(uint64_t high, uint64_t low, const KeyBits& k) {
  uint64_t key = 0;
  int i = 0;
  for (; i < k.high_runs; ++i)
    key |= (high >> k.shift[i] & k.mask[i]) << k.to[i];
  for (; i < k.runs; ++i) key |= (low >> k.shift[i] & k.mask[i]) << k.to[i];
  return key;
}
