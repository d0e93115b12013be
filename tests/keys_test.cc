/*
 * Checks how key fields are cut from a line, compared and copied. Tables of literal cases fix the
 * results at the edges, and a sweep checks the field comparison against a simple byte-by-byte
 * reference. Cut fields are views into the caller's line, so one test cuts from a huge unreadable
 * mapping and another destroys the line after copying its key.
 */
#include "keyed/keys.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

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
    // Preset so that a successful cut of an empty field must overwrite it; after a failed cut the
    // content is not checked.
    std::string_view field = "unset";
    EXPECT_EQ(c.ok, cut_field(c.line, c.start, c.length, &field))
        << c.line << " " << c.start;
    if (c.ok) {
      EXPECT_EQ(c.field, field) << c.line << " " << c.start;
    }
  }
}

// The rules hold however long the line: a view of 5 GiB over a mapping that
// is never touched, so nothing is allocated.
TEST(CutField, LinesOf4GiBAndMore) {
  const size_t size = size_t{5} << 30;
  // PROT_NONE makes any read of the line fault, so the cuts must work from pointer and size alone.
  void* map = mmap(nullptr, size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, map);
  std::string_view line(static_cast<const char*>(map), size);
  std::string_view field;
  // Taken as unsigned 32-bit numbers, these would be 4294967295 and 2147483648, both inside a line
  // of 5368709120 bytes.
  for (int32_t start : {-1, INT32_MIN}) {
    EXPECT_FALSE(cut_field(line, start, 3, &field)) << start;
  }
  ASSERT_TRUE(cut_field(line, 7, -1, &field));
  EXPECT_EQ(line.data() + 7, field.data());
  EXPECT_EQ(size - 7, field.size());
  // 3221225473 bytes remain after this start, more than an int32_t can hold.
  ASSERT_TRUE(cut_field(line, INT32_MAX, INT32_MIN, &field));
  EXPECT_EQ(size - INT32_MAX, field.size());
  munmap(map, size);
}

// The result is -1 when every field can be cut, otherwise the index from 0 of the failing field:
// "ABC-EFG" has 7 bytes, so the start at 9 gives 2.
TEST(ExtractKey, NamesTheFirstFieldTooShort) {
  const KeyFields two({0, 4}, {3, 2}), three({0, 4, 9}, {3, 2, 1});
  std::string_view key[3];
  EXPECT_EQ(-1, extract_key("ABC-EFG-XY", two, key));
  EXPECT_EQ("ABC", key[0]);
  EXPECT_EQ("EF", key[1]);
  EXPECT_EQ(2, extract_key("ABC-EFG", three, key));
}

TEST(CompareFields, UnsignedBytesAndPrefixFirst) {
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"AB", "ABC", -1},   {"B", "AAAA", 1},
      {"ABC", "ABC", 0},   {"", "", 0},
      {"", "A", -1},       {"\x81\x40", "A", 1},
      {"\xFF", "\x81", 1}, {std::string(1, '\0'), "\x01", -1},
      {"A\x1A", "A\r", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.order, compare_fields(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(-c.order, compare_fields(c.b, c.a)) << c.b << " / " << c.a;
  }
}

// Short keys take word-wise paths: sweep every length and every place of
// the first difference against a plain byte loop.
TEST(CompareFields, EveryLengthAndPlaceOfDifference) {
  auto reference = [](const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]);
      unsigned char y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
  };
  for (size_t length = 0; length <= 40; ++length) {
    std::string a(length, '\x80');
    // Bytes run from 0x7B up to 0xA2, crossing 0x80 at index 5, where a signed comparison would
    // reverse the order.
    for (size_t i = 0; i < length; ++i) a[i] = static_cast<char>(0x7B + i);
    for (size_t at = 0; at < length; ++at) {
      // At index 4 the byte is already 0x7F, so that replacement leaves the strings equal and
      // expects 0.
      for (char other : {'\0', '\x7F', '\xFF'}) {
        std::string b = a;
        b[at] = other;
        EXPECT_EQ(reference(a, b), compare_fields(a, b)) << length << " " << at;
        EXPECT_EQ(reference(b, a), compare_fields(b, a)) << length << " " << at;
      }
    }
    // The extra byte is zero, so only the length tells the two apart if short keys are padded with
    // zeros.
    std::string longer = a + '\0';
    EXPECT_EQ(-1, compare_fields(a, longer)) << length;
    EXPECT_EQ(1, compare_fields(longer, a)) << length;
  }
}

// A before B decides the first case although Z follows A in the second field; with a count of 1,
// the differing second fields are ignored.
TEST(CompareKeys, LaterFieldOnlyWhenEarlierEqual) {
  std::string_view az[] = {"A", "Z"};
  std::string_view ba[] = {"B", "A"};
  std::string_view ab[] = {"A", "B"};
  EXPECT_EQ(-1, compare_keys(az, ba, 2));
  EXPECT_EQ(1, compare_keys(az, ab, 2));
  EXPECT_EQ(0, compare_keys(az, ab, 1));
}

TEST(CopyKey, OutlivesItsLine) {
  KeyCopy copy;
  {
    std::string line = "001 AA x";
    std::string_view key[] = {std::string_view(line).substr(0, 3),
                              std::string_view(line).substr(4, 2)};
    copy_key(&copy, key, 2);
    // Same length as the old text, so a key still viewing the line would likely show z's.
    line = "zzzzzzzz";
  }
  ASSERT_EQ(2u, copy.fields.size());
  EXPECT_EQ("001", copy.fields[0]);
  EXPECT_EQ("AA", copy.fields[1]);
}

}  // namespace
