// Weather symbols for condition groups.
#include "report/symbols.h"

namespace report {
namespace {

struct Symbol {
  std::string_view group;
  std::string_view symbol;
};

constexpr std::string_view kSun = "\u2600\uFE0F";
constexpr Symbol kSymbols[] = {
    {"Clear", kSun},
    {"Clouds", "\u2601\uFE0F"},
    {"Rain", "\U0001F327\uFE0F"},
    {"Drizzle", "\U0001F327\uFE0F"},
    {"Snow", "\u2744\uFE0F"},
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
  out.write(symbol.data(), static_cast<std::streamsize>(symbol.size()));
}

}  // namespace report
