/*
 * Cuts the set bits of both masks into runs, top down, until 64 bits are taken, then packs the
 * runs down to bit 0 of the key.
 */
#include "key_bits.h"

#include "keyed/compiler.h"

KeyBits choose_key_bits(uint64_t varying_high, uint64_t varying_low) {
  KeyBits k;
  uint64_t words[2] = {varying_high, varying_low};
  int left = 64;
  for (int w = 0; w < 2; ++w) {
    uint64_t m = words[w];
    while (m != 0) {
      if (left == 0) {
        k.all = false;
        break;
      }
      int top = highest_set_bit(m);
      int bottom = top;
      while (bottom > 0 && (m >> (bottom - 1) & 1) != 0) --bottom;
      int width = top - bottom + 1;
      if (width > left) {
        // Only the run's top bits fit; the rest stay in m, so the next pass clears k.all.
        bottom = top - left + 1;
        width = left;
      }
      k.word[k.runs] = static_cast<unsigned char>(w);
      k.shift[k.runs] = static_cast<unsigned char>(bottom);
      k.width[k.runs] = static_cast<unsigned char>(width);
      ++k.runs;
      left -= width;
      // Shifting by 64 is undefined, so a full word is cleared apart.
      m &= width == 64 ? 0 : ~(((uint64_t{1} << width) - 1) << bottom);
    }
  }
  k.count = 64 - left;
  int below = k.count;
  for (int i = 0; i < k.runs; ++i) {
    int width = k.width[i];
    // Widths 3 and 2 make count 5 and places 2 and 0.
    below -= width;
    k.to[i] = static_cast<unsigned char>(below);
    k.mask[i] = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    if (k.word[i] == 0) k.high_runs = i + 1;
  }
  return k;
}
