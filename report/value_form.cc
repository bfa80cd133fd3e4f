// How values appear in the report: reals, clock times and reply texts.
// SPDX-License-Identifier: MIT
#include "report/value_form.h"

#include <charconv>
#include <cmath>

#include "report/local_time.h"

namespace report {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

/// The length of the well-formed UTF-8 sequence that text starts with; 0
/// when its first byte starts none.
std::size_t sequenceLength(std::string_view text) {
  const auto byte = [text](std::size_t i) -> unsigned {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  // The length, and the range of the second byte, which rules out overlong
  // forms, surrogates and values beyond U+10FFFF.
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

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
      out += kReplacement;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
      out += kReplacement;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string safeRawText(std::string_view text) {
  std::string wellFormed;
  wellFormed.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text.substr(at));
    if (length == 0) {
      wellFormed += kReplacement;
      ++at;
    } else {
      wellFormed.append(text, at, length);
      at += length;
    }
  }
  return safeText(wellFormed);
}

}  // namespace report
