// How values appear in the report: reals and clock times.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace report
