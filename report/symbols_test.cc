// Tests of the weather symbols.
// SPDX-License-Identifier: MIT
#include "report/symbols.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace report {
namespace {

// Runs iconToEmoji on string streams and compares the exact bytes written. The first test goes
// through a table of known groups and near misses, the second checks that consecutive calls add no
// separators.
TEST(Symbols, EachGroupHasItsSymbol) {
  struct Case {
    std::string_view group;
    std::string_view want;
  };
  // Expected symbols are written out rather than taken from the table under test. The "Rain\0"
  // view is given its length, 5; built from the literal alone it would stop at the NUL and match
  // "Rain".
  const Case kCases[] = {
      {"Clear", "\u2600\uFE0F"},
      {"Clouds", "\u2601\uFE0F"},
      {"Rain", "\U0001F327\uFE0F"},
      {"Drizzle", "\U0001F327\uFE0F"},
      {"Snow", "\u2744\uFE0F"},
      {"Thunderstorm", "\u26C8\uFE0F"},
      {"Mist", "\U0001F32B\uFE0F"},
      {"Smoke", "\U0001F32B\uFE0F"},
      {"Haze", "\U0001F32B\uFE0F"},
      {"Dust", "\U0001F32B\uFE0F"},
      {"Fog", "\U0001F32B\uFE0F"},
      {"Sand", "\U0001F32B\uFE0F"},
      {"Ash", "\U0001F32B\uFE0F"},
      {"Squall", "\U0001F32C\uFE0F"},
      {"Tornado", "\U0001F32A\uFE0F"},
      // Anything else is sunny: case and spacing count, and so does a NUL.
      {"clouds", "\u2600\uFE0F"},
      {"CLOUDS", "\u2600\uFE0F"},
      {"Clouds ", "\u2600\uFE0F"},
      {"Cloud", "\u2600\uFE0F"},
      {std::string_view("Rain\0", 5), "\u2600\uFE0F"},
      {"thunderstorm", "\u2600\uFE0F"},
      {"FOG", "\u2600\uFE0F"},
      {"Mist ", "\u2600\uFE0F"},
      {"Tornados", "\u2600\uFE0F"},
      {"", "\u2600\uFE0F"},
  };
  for (const Case& c : kCases) {
    // A new stream for each row keeps earlier symbols out of the comparison.
    std::ostringstream out;
    iconToEmoji(out, c.group);
    EXPECT_EQ(out.str(), c.want) << c.group;
  }
}

TEST(Symbols, WritesNothingAroundTheSymbol) {
  std::ostringstream out;
  // The brackets would expose a space or line end before, between or after the two symbols.
  out << "[";
  iconToEmoji(out, "Snow");
  iconToEmoji(out, "Rain");
  out << "]";
  EXPECT_EQ(out.str(), "[\u2744\uFE0F\U0001F327\uFE0F]");
}

}  // namespace
}  // namespace report
