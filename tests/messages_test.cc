// How messages show names, keys and operands, the sidesort command that
// follows an order message, and the two catalogues of messages.
#include "keyed/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keyed/quoting.h"
#include "support.h"

namespace {

using namespace std::string_literals;

TEST(Messages, KeyFieldsQuoted) {
  const struct {
    std::string field, shown;
  } cases[] = {
      {"a1", "\"a1\""},
      {"", "\"\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"\n\t\r\x1b\x7f"s + '\0', "\"\\n\\t\\r\\x1b\\x7f\\x00\""},
      {"\x81\x40\xff\xc2\x9b", "\"\\x81@\\xff\\xc2\\x9b\""},
      {std::string(32, 'x'), "\"" + std::string(32, 'x') + "\""},
      {std::string(32, 'x') + "y", "\"" + std::string(32, 'x') + "\"..."},
      // The cut counts bytes of the field, not of its escapes.
      {std::string(40, '\x81'), "\"" +
                                    [] {
                                      std::string s;
                                      for (int i = 0; i < 32; ++i) s += "\\x81";
                                      return s;
                                    }() +
                                    "\"..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, quote_key_field(c.field));
  }
}

// A terminal takes C0, DEL and C1 for controls. In UTF-8, C1 is C2 80 to
// C2 9F, and a stray byte 0x80-0x9F is one to an 8-bit terminal; in
// Shift_JIS those bytes lead a character, which stays whole.
TEST(Messages, NamesWithoutTerminalControls) {
  const struct {
    std::string name;
    bool shift_jis;
    std::string shown;
  } cases[] = {
      {"plain.txt", false, "plain.txt"},
      {"my file.txt", false, "my file.txt"},
      {"", false, "''"},
      {"no\nsuch", false, "'no'$'\\n''such'"},
      {"x\033[31m", false, "'x'$'\\033''[31m'"},
      {"it's\x01", false, "'it'\\''s'$'\\001'"},
      {"\x7f\x1b", false, "$'\\177\\033'"},
      // CSI and NEL in UTF-8; U+00A0 is no control.
      {"a\xc2\x9b"
       "b",
       false, "'a'$'\\302\\233''b'"},
      {"\xc2\x85", false, "$'\\302\\205'"},
      {"\xc2\xa0", false, "\xc2\xa0"},
      // 日本.txt: continuation bytes 0x80-0x9F inside characters.
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", false, "\xe6\x97\xa5\xe6\x9c\xac.txt"},
      // Stray bytes: only 0x80-0x9F are escaped.
      {"\x9b", false, "$'\\233'"},
      {"\xe6\x97", false, "'\xe6'$'\\227'"},
      {"\xed\xa0\x80", false, "'\xed\xa0'$'\\200'"},
      {"\xe9t\xe9", false, "\xe9t\xe9"},
      // Shift_JIS: ソ (83 5C) and 表 (95 5C), 0x9B as a lead byte.
      {"\x83\x5c\x95\x5c", true, "\x83\x5c\x95\x5c"},
      {"\x95\x9b", true, "\x95\x9b"},
      {"\x95\x9b", false, "$'\\225\\233'"},
      // A lead byte with no trail byte after it stands alone.
      {"a\x9b", true, "'a'$'\\233'"},
      {"\x9b\n", true, "$'\\233\\n'"},
      {"\x1b[31m", true, "$'\\033''[31m'"},
      // Half-width katakana are single bytes.
      {"\xb1\xb2", true, "\xb1\xb2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, quote_name(c.name.c_str(), c.shift_jis))
        << c.name << (c.shift_jis ? " (Shift_JIS)" : "");
  }
}

TEST(Messages, ShellWordsAndOperands) {
  const struct {
    std::string name, word;
  } words[] = {
      {"l.txt", "l.txt"},
      {"dir/a-b_c,d:e@f%g+h=i", "dir/a-b_c,d:e@f%g+h=i"},
      {"my file", "'my file'"},
      {"it's", "'it'\\''s'"},
      {"$HOME*", "'$HOME*'"},
      {"~x", "'~x'"},
      {"", "''"},
      {"\xe6\x97\xa5", "'\xe6\x97\xa5'"},
      {"a\xc2\x9b", "'a'$'\\302\\233'"},
      // Bytes that begin no character, which a terminal shows as something
      // else.
      {"x\xffy", "'x'$'\\377''y'"},
      {"\xe9t\xe9", "$'\\351''t'$'\\351'"},
      {"\xe6\x97", "$'\\346\\227'"},
  };
  for (const auto& c : words) EXPECT_EQ(c.word, shell_word(c.name.c_str()));
  const struct {
    std::string text, shown;
  } operands[] = {
      {"\xef\xbc\x93", "\"\xef\xbc\x93\""},
      {"", "\"\""},
      {" +3", "\" +3\""},
      {"a\"b\\", "\"a\\\"b\\\\\""},
      {"\x1b\t", "\"\\x1b\\t\""},
      {"\xc2\x9b", "\"\\xc2\\x9b\""},
  };
  for (const auto& c : operands) EXPECT_EQ(c.shown, quote_text(c.text));
}

TEST(Messages, SortCommandForTheFile) {
  const struct {
    std::vector<int32_t> starts, lengths;
    std::string path, command;
  } cases[] = {
      {{1}, {2}, "l.txt", "sidesort 1 2 l.txt l.txt"},
      {{0, 7},
       {6, 3},
       "in/stock.txt",
       "sidesort 0 6 7 3 in/stock.txt in/stock.txt"},
      // A negative length reaches to the end of the line; an empty field
      // is passed on as it is.
      {{4, 0}, {-1, 0}, "a b", "sidesort 4 -1 0 0 'a b' 'a b'"},
      {{INT32_MAX}, {INT32_MAX}, "f", "sidesort 2147483647 2147483647 f f"},
      {{0}, {3}, "x\x1b", "sidesort 0 3 'x'$'\\033' 'x'$'\\033'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command,
              sort_command(KeyFields(c.starts, c.lengths), c.path.c_str()));
  }
}

// Keys whose fields are shown cut at 32 bytes can look alike.
TEST(Messages, HiddenDifferenceOfKeys) {
  const std::string x32(32, 'x');
  const struct {
    const char* name;
    std::vector<std::string> a, b;
    bool hidden;
    int field;
    size_t offset;
  } cases[] = {
      {"short fields differ in sight", {"ab"}, {"ac"}, false, 0, 0},
      {"a difference within the cut", {"a" + x32}, {"b" + x32}, false, 0, 0},
      {"past the cut", {x32 + "12"}, {x32 + "13"}, true, 0, 33},
      {"just past it", {x32 + "1"}, {x32 + "2"}, true, 0, 32},
      {"one cut, one not", {x32 + "1"}, {x32}, false, 0, 0},
      {"a longer field after a cut", {x32 + "ab"}, {x32 + "a"}, true, 0, 33},
      {"the second field", {"k", x32 + "zz"}, {"k", x32 + "zy"}, true, 1, 33},
      {"a first field that differs in sight decides",
       {"a", x32 + "1"},
       {"b", x32 + "2"},
       false,
       0,
       0},
      {"equal keys", {x32 + "1"}, {x32 + "1"}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> a(c.a.begin(), c.a.end());
    std::vector<std::string_view> b(c.b.begin(), c.b.end());
    int field = -1;
    size_t offset = 0;
    ASSERT_EQ(c.hidden,
              hidden_difference(a.data(), b.data(), static_cast<int>(a.size()),
                                &field, &offset));
    if (c.hidden) {
      EXPECT_EQ(c.field, field);
      EXPECT_EQ(c.offset, offset);
    }
  }
}

// The printf conversions of |format|, in order: "%s", "%llu"...
std::vector<std::string> placeholders(const char* format) {
  std::vector<std::string> found;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    const char* start = p++;
    if (*p == '%') continue;
    while (*p != '\0' &&
           std::string("diouxXeEfgGcspn").find(*p) == std::string::npos) {
      ++p;
    }
    found.emplace_back(start, static_cast<size_t>(p - start + 1));
    if (*p == '\0') break;
  }
  return found;
}

// Both languages say every message, with the same placeholders in the same
// order; the Japanese ones can be written in Shift_JIS, as the system's
// converter writes them.
TEST(Messages, CataloguesAgree) {
  for (int i = 0; i < kMessageCount; ++i) {
    const CatalogueEntry& en = kMessagesEnglish[i];
    const CatalogueEntry& ja = kMessagesJapanese[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(i, static_cast<int>(en.id));
    ASSERT_EQ(i, static_cast<int>(ja.id));
    ASSERT_NE(nullptr, en.text);
    ASSERT_NE(nullptr, ja.text);
    EXPECT_EQ(placeholders(en.text), placeholders(ja.text)) << en.text;
    // One line each: the line end is the reporter's.
    for (const char* text : {en.text, ja.text}) {
      for (const char* c = text; *c != '\0'; ++c) {
        EXPECT_GE(static_cast<unsigned char>(*c), 0x20) << text;
      }
    }
    for (const char* c = en.text; *c != '\0'; ++c) {
      EXPECT_LT(static_cast<unsigned char>(*c), 0x7F) << en.text;
    }
    char sjis[512];
    ASSERT_TRUE(catalogue_to_shift_jis(ja.text, sjis, sizeof sjis)) << ja.text;
    EXPECT_EQ(test::to_shift_jis(ja.text), sjis) << ja.text;
  }
  // A character the table lacks, and too little room.
  char sjis[8];
  EXPECT_FALSE(catalogue_to_shift_jis("\xe9\xbe\x8d", sjis, sizeof sjis));
  EXPECT_FALSE(catalogue_to_shift_jis("\xe8\xa1\x8c", sjis, 2));
  EXPECT_TRUE(catalogue_to_shift_jis("\xe8\xa1\x8c", sjis, 3));
  EXPECT_EQ("\x8d\x73"s, sjis);
}

}  // namespace
