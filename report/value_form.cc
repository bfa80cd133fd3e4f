// How values appear in the report: reals, clock times and reply texts.
#include "report/value_form.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "report/local_time.h"

namespace report {

std::string formatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";

  // Scientific form gives the shortest round-trip digits with the exponent
  // already written the way the exponent form wants it ("1.25e+06").
  char sci[32];
  const std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, value,
                                               std::chars_format::scientific);
  const std::string_view form(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = form.find('e');
  int exponent = 0;  // to_chars writes no terminator, so no atoi here
  for (char c : form.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (form[e + 1] == '-') exponent = -exponent;
  if (value != 0 && (exponent < -4 || exponent > 5)) return std::string(form);

  // Plain form: the sign, then the digits placed around the point.
  const bool negative = form.front() == '-';
  std::string digits;
  digits.reserve(e);
  for (char c : form.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::string out;
  out.reserve(digits.size() + 8);
  if (negative) out += '-';
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

std::string clockTime(std::int64_t secondsSinceEpoch) {
  return formatLocalTime(secondsSinceEpoch, "%H:%M");
}

std::string safeText(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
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

}  // namespace report
