// Decoding a reply's JSON text into the weather record.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "weather/weather_api.h"

namespace weather {

/// What a decode found besides the values it filled.
struct DecodeReport {
  bool wellFormed = false;  // the first JSON value of the text is well-formed
  std::optional<std::string> firstMismatch;  // first value of the wrong kind
};

/// Nesting deeper than this makes the text not well-formed. The parser
/// recurses once per level; no reply comes near this depth.
inline constexpr std::size_t kMaxDepth = 10000;

/// Decodes the first JSON value of text into record, which the caller hands
/// in all zero. Keys match exactly or else ignoring letter case; unknown keys
/// are skipped; a later duplicate key is decoded over the earlier one; a
/// value of the wrong kind leaves its field as it was; conditions after the
/// first 1,000 are skipped, as a mismatch; in a text, each byte that is not
/// part of well-formed UTF-8 becomes U+FFFD. A number too large for a double
/// is a mismatch, one too small reads as zero, whatever the length of its
/// exponent. When the value is not
/// well-formed, or nests deeper than maxDepth levels, record is left
/// untouched. Throws only std::bad_alloc.
DecodeReport decode(std::string_view text, WeatherAPI& record,
                    std::size_t maxDepth = kMaxDepth);

}  // namespace weather
