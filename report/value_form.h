// How values appear in the report: reals, clock times and reply texts.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace report {

/// The shortest decimal form that reads back as the same double: plain
/// notation when the leading digit's decimal exponent lies in -4..5 (or the
/// value is zero), otherwise d.ddde+XX with at least two exponent digits.
/// 15.3, 7, -0, 0.0001, 123456.7, 1e+06, 1.2345678e+06, 5e-05. Values that
/// JSON cannot carry read "+Inf", "-Inf" and "NaN".
std::string formatReal(double value);

/// hours:minutes (24-hour clock) of a point in time, in the local zone. Any
/// int64 is a point in time: see localTime for those beyond the C library's
/// years.
std::string clockTime(std::int64_t secondsSinceEpoch);

/// A text from the reply made safe for a terminal: every control character
/// (U+0000-U+001F, U+007F, U+0080-U+009F) becomes U+FFFD. Other bytes pass
/// unchanged, also where they are not well-formed UTF-8.
std::string safeText(std::string_view text);

/// Text from outside whose bytes nothing has checked (a status line's reason
/// phrase, a library's error text) made safe for a terminal: each byte that
/// is not part of well-formed UTF-8 becomes U+FFFD, and so does every
/// control character, as in safeText.
std::string safeRawText(std::string_view text);

}  // namespace report
