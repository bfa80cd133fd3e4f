// How values appear in the report: reals and clock times.
// SPDX-License-Identifier: MIT
#include "report/value_form.h"

#include <charconv>
#include <cmath>

#include "report/local_time.h"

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

}  // namespace report
