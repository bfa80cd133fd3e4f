// How values appear in the report: reals, clock times and reply texts.
// SPDX-License-Identifier: MIT
#include "report/value_form.h"

#include <charconv>
#include <cmath>

#include "report/local_time.h"
#include "util/utf8.h"

namespace report {

std::string formatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  // The general form without a precision gives the shortest digits that
  // read back, laid out as %g lays out six digits: plain notation when the
  // leading digit's exponent lies in -4..5, else d.ddde+XX.
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value,
                                               std::chars_format::general);
  return {text, r.ptr};
}

std::string clockTime(std::int64_t secondsSinceEpoch) {
  return formatLocalTime(secondsSinceEpoch, "%H:%M");
}

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += util::kReplacementCharacter;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
      out += util::kReplacementCharacter;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string safeRawText(std::string_view text) {
  std::string wellFormed(text);
  util::replaceIllFormedUtf8(wellFormed);
  return safeText(wellFormed);
}

}  // namespace report
