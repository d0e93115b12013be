/*
 * Runs one table of texts through parse_number and is_plain_number and checks both answers for
 * each text.
 */
#include <gtest/gtest.h>

#include "keyed/operands.h"

namespace {

// |plain|: read as written, so that no warning is due.
TEST(ParseNumber, ReadsAsAtoiDoesAndClamps) {
  // The two answers part at the limits: 2147483647 is plain, while 2147483648 gives the same value
  // by clamping and is not. Leading zeros stay plain; a plus sign or a blank does not.
  struct Case {
    const char* text;
    int32_t value;
    bool plain;
  } cases[] = {
      {"5", 5, true},
      {"5abc", 5, false},
      {"abc", 0, false},
      {"", 0, false},
      {"  \t-12x", -12, false},
      {" 12", 12, false},
      {"12 ", 12, false},
      {"+7", 7, false},
      {"-", 0, false},
      {"- 3", 0, false},
      {"-0", 0, true},
      {"007", 7, true},
      // A full-width digit, typed through an input method.
      {"\xef\xbc\x93", 0, false},
      {"2147483647", 2147483647, true},
      {"2147483648", 2147483647, false},
      {"99999999999999999999999", 2147483647, false},
      {"-2147483648", INT32_MIN, true},
      {"-2147483649", INT32_MIN, false},
      {"-99999999999999999999999", INT32_MIN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, parse_number(c.text)) << c.text;
    EXPECT_EQ(c.plain, is_plain_number(c.text)) << c.text;
  }
}

}  // namespace
