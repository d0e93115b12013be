// How the order messages show keys, and the sort command that follows them.
#include "keyed/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
      {"\x81\x40\xff", "\"\\x81@\\xff\""},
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

TEST(Messages, SortCommandForTheKey) {
  const std::string sort = "LC_ALL=C sort -t \"$(printf '\\001')\" ";
  const struct {
    std::vector<int32_t> starts, lengths;
    std::string command;
  } cases[] = {
      {{1}, {2}, sort + "-k1.2,1.3 FILE"},
      {{0, 7}, {6, 3}, sort + "-k1.1,1.6 -k1.8,1.10 FILE"},
      // A negative length reaches to the end of the line.
      {{4}, {-1}, sort + "-k1.5 FILE"},
      // An empty field orders nothing; without any, the whole line.
      {{0, 3}, {0, 2}, sort + "-k1.4,1.5 FILE"},
      {{5}, {0}, "LC_ALL=C sort FILE"},
      // Positions past 32 bits.
      {{INT32_MAX}, {INT32_MAX}, sort + "-k1.2147483648,1.4294967294 FILE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.command, sort_command(KeyFields(c.starts, c.lengths)));
  }
}

}  // namespace
