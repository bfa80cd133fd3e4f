// Weather symbols for condition groups.
// SPDX-License-Identifier: MIT
#include "report/symbols.h"

namespace report {
namespace {

// Maps a condition group to its symbol by a linear search through a constant table of pairs. The
// search starts out holding the sun and replaces it on the first match, so a group outside the
// table needs no separate branch.
struct Symbol {
  std::string_view group;
  std::string_view symbol;
};

constexpr std::string_view kSun = "\u2600\uFE0F";
constexpr std::string_view kRain = "\U0001F327\uFE0F";
constexpr std::string_view kFog = "\U0001F32B\uFE0F";
// The service's condition groups; any other text gets the sun.
constexpr Symbol kSymbols[] = {
    {"Clear", kSun},
    {"Clouds", "\u2601\uFE0F"},
    {"Rain", kRain},
    {"Drizzle", kRain},
    {"Snow", "\u2744\uFE0F"},
    {"Thunderstorm", "\u26C8\uFE0F"},
    {"Mist", kFog},
    {"Smoke", kFog},
    {"Haze", kFog},
    {"Dust", kFog},
    {"Fog", kFog},
    {"Sand", kFog},
    {"Ash", kFog},
    {"Squall", "\U0001F32C\uFE0F"},
    {"Tornado", "\U0001F32A\uFE0F"},
};

}  // namespace

void iconToEmoji(std::ostream& out, std::string_view group) {
  std::string_view symbol = kSun;
  for (const Symbol& s : kSymbols) {
    if (s.group == group) {
      symbol = s.symbol;
      break;
    }
  }
  // write() is unformatted output, so a width set on the stream adds no padding.
  out.write(symbol.data(), static_cast<std::streamsize>(symbol.size()));
}

}  // namespace report
