#include "keyed/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CutField, Table) {
  struct Case {
    std::string line;
    int32_t start, length;
    bool ok;
    std::string field;
  } cases[] = {
      {"ABC-EFG", 0, 3, true, "ABC"},
      {"ABC-EFG", 4, 2, true, "EF"},
      {"ABCDEF", 2, 10, true, "CDEF"},   // length past the end stops there
      {"ABCDEF", 6, 3, true, ""},        // start at the end: empty field
      {"ABCDEF", 7, 1, false, ""},       // start beyond the end
      {"ABCDEF", -1, 3, false, ""},      // negative start: always beyond
      {"ABCDEF", 1, -1, true, "BCDEF"},  // negative length: to the end
      {"", 0, 5, true, ""},
      {std::string("A\0B", 3), 1, 1, true, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string_view field = "unset";
    EXPECT_EQ(c.ok, cut_field(c.line, c.start, c.length, &field))
        << c.line << " " << c.start;
    if (c.ok) {
      EXPECT_EQ(c.field, field) << c.line << " " << c.start;
    }
  }
}

TEST(ExtractKey, NamesTheFirstFieldTooShort) {
  const int32_t starts[] = {0, 4, 9};
  const int32_t lengths[] = {3, 2, 1};
  std::string_view key[3];
  EXPECT_EQ(-1, extract_key("ABC-EFG-XY", starts, lengths, 2, key));
  EXPECT_EQ("ABC", key[0]);
  EXPECT_EQ("EF", key[1]);
  EXPECT_EQ(2, extract_key("ABC-EFG", starts, lengths, 3, key));
}

TEST(CompareFields, UnsignedBytesAndPrefixFirst) {
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"AB", "ABC", -1},      {"B", "AAAA", 1},
      {"ABC", "ABC", 0},      {"", "", 0},
      {"", "A", -1},          {"\x81\x40", "A", 1},
      {"\xFF", "\x81", 1},    {std::string(1, '\0'), "\x01", -1},
      {"A\x1A", "A\r", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.order, compare_fields(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(-c.order, compare_fields(c.b, c.a)) << c.b << " / " << c.a;
  }
}

TEST(CompareKeys, LaterFieldOnlyWhenEarlierEqual) {
  std::string_view az[] = {"A", "Z"};
  std::string_view ba[] = {"B", "A"};
  std::string_view ab[] = {"A", "B"};
  EXPECT_EQ(-1, compare_keys(az, ba, 2));
  EXPECT_EQ(1, compare_keys(az, ab, 2));
  EXPECT_EQ(0, compare_keys(az, ab, 1));
}

TEST(CopyKey, OutlivesItsLineAndReusesStorage) {
  KeyCopy copy;
  {
    std::string line = "001 AA x";
    std::string_view key[] = {std::string_view(line).substr(0, 3),
                              std::string_view(line).substr(4, 2)};
    copy_key(&copy, key, 2);
    line = "zzzzzzzz";
  }
  ASSERT_EQ(2u, copy.fields.size());
  EXPECT_EQ("001", copy.fields[0]);
  EXPECT_EQ("AA", copy.fields[1]);
  const char* storage = copy.bytes.data();
  std::string_view other[] = {"002", "BB"};
  copy_key(&copy, other, 2);
  EXPECT_EQ(storage, copy.bytes.data());
  EXPECT_EQ("BB", copy.fields[1]);
}

}  // namespace
