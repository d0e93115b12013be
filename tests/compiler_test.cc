// The plain fallbacks of keyed/compiler.h, which the compilers used here
// never take, against the compiler's own operations.
#include "keyed/compiler.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Compiler, FallbacksAgreeWithTheBuiltins) {
  uint64_t word = 0x0123456789ABCDEFu;
  EXPECT_EQ(0xEFCDAB8967452301u, portable::swap_bytes(word));
  for (int bit = 0; bit < 64; ++bit) {
    uint64_t alone = uint64_t{1} << bit;
    uint64_t above = ~(alone - 1);  // every bit from |bit| up
    EXPECT_EQ(bit, portable::lowest_set_bit(alone));
    EXPECT_EQ(bit, portable::lowest_set_bit(above));
    EXPECT_EQ(bit, lowest_set_bit(above));
  }
  for (int i = 0; i < 1000; ++i) {
    word = word * 6364136223846793005u + 1442695040888963407u;
    EXPECT_EQ(swap_bytes(word), portable::swap_bytes(word));
    if (word != 0) {
      EXPECT_EQ(lowest_set_bit(word), portable::lowest_set_bit(word));
    }
  }
}

}  // namespace
