#include <gtest/gtest.h>

#include "keyed/operands.h"

namespace {

TEST(ParseNumber, ReadsAsAtoiDoesAndClamps) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"5", 5},
      {"5abc", 5},
      {"abc", 0},
      {"", 0},
      {"  \t-12x", -12},
      {"+7", 7},
      {"-", 0},
      {"- 3", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, parse_number(c.text)) << c.text;
}

}  // namespace
