// Tests of the value forms: reals and clock times.
// SPDX-License-Identifier: MIT
#include "report/value_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "report/test_env.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace report {
namespace {

using Limits = std::numeric_limits<double>;

std::uint64_t bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double fromBits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

TEST(ValueForm, RealsUseShortestForm) {
  struct Case {
    double in;
    std::string_view want;
  };
  const Case kCases[] = {
      {15.3, "15.3"},
      {7, "7"},
      {-0.41, "-0.41"},
      {0.0001, "0.0001"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567.8, "1.2345678e+06"},
      {5e-5, "5e-05"},
      {-0.0, "-0"},
      {0.0, "0"},
      {100000, "100000"},
      {1e-5, "1e-05"},
      {Limits::max(), "1.7976931348623157e+308"},
      {Limits::denorm_min(), "5e-324"},
      {Limits::min(), "2.2250738585072014e-308"},
      {9.3, "9.3"},
      {10.56, "10.56"},
      {0.5, "0.5"},
      {123450, "123450"},
      {-123456.7, "-123456.7"},
      {0.00012345, "0.00012345"},
      {0.1 + 0.2, "0.30000000000000004"},
      {999999.5, "999999.5"},
      {std::nextafter(1e6, 0.0), "999999.9999999999"},
      {std::nextafter(1e-4, 0.0), "9.999999999999999e-05"},
      {-1.5e-7, "-1.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e-310, "-2.5e-310"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {9007199254740993.0, "9.007199254740992e+15"},  // rounds to 2^53
  };
  for (const Case& c : kCases) EXPECT_EQ(formatReal(c.in), c.want) << c.want;
}

TEST(ValueForm, NonFiniteRealsHaveNames) {
  EXPECT_EQ(formatReal(Limits::infinity()), "+Inf");
  EXPECT_EQ(formatReal(-Limits::infinity()), "-Inf");
  EXPECT_EQ(formatReal(Limits::quiet_NaN()), "NaN");
  EXPECT_EQ(formatReal(-Limits::quiet_NaN()), "NaN");
}

// The significant digits of a decimal form: no sign, point, exponent, or
// leading and trailing zeros ("0.00120" and "1.2e-03" both give "12").
std::string significantDigits(std::string_view form) {
  std::string digits;
  for (char c : form) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "";
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// The digits that printf's correctly rounded %e needs at the fewest digits
// that still read back as x.
std::string printfShortestDigits(double x) {
  char text[64];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision, x);
    if (bitsOf(std::strtod(text, nullptr)) == bitsOf(x)) break;
  }
  return significantDigits(text);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks form against the layout rule; returns what is wrong, or "".
std::string layoutFault(std::string_view form) {
  std::string_view body = form;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  const std::size_t e = body.find('e');
  if (e != std::string_view::npos) {
    const std::string_view mantissa = body.substr(0, e);
    const std::string_view exponent = body.substr(e + 1);
    if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9')
      return "mantissa must start with a nonzero digit";
    if (mantissa.size() > 1 &&
        (mantissa[1] != '.' || !allDigits(mantissa.substr(2)) ||
         mantissa.back() == '0'))
      return "mantissa must be d or d.ddd without trailing zeros";
    if (exponent.size() < 3 || (exponent[0] != '+' && exponent[0] != '-') ||
        !allDigits(exponent.substr(1)))
      return "exponent must be a sign and at least two digits";
    if (exponent.size() > 3 && exponent[1] == '0')
      return "exponent has a needless leading zero";
    const int value = std::atoi(std::string(exponent).c_str());
    if (value >= -4 && value <= 5) return "exponent form inside -4..5";
    return "";
  }
  const std::size_t point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  if (!allDigits(whole)) return "plain form needs digits before any point";
  if (whole.size() > 1 && whole[0] == '0') return "leading zero";
  if (point != std::string_view::npos) {
    const std::string_view fraction = body.substr(point + 1);
    if (!allDigits(fraction) || fraction.back() == '0')
      return "fraction must be digits without trailing zeros";
    if (whole == "0") {
      const std::size_t zeros = fraction.find_first_not_of('0');
      if (zeros > 3) return "plain form below 1e-4";
    }
  } else if (whole == "0") {
    return "";  // zero itself
  }
  if (whole.size() > 6) return "plain form at 1e6 or above";
  return "";
}

void expectRoundTrip(double x) {
  const std::string form = formatReal(x);
  EXPECT_EQ(bitsOf(std::strtod(form.c_str(), nullptr)), bitsOf(x))
      << form << " for bits " << std::hex << bitsOf(x);
  EXPECT_EQ(layoutFault(form), "") << form;
  const std::string digits = significantDigits(form);
  const std::string oracle = printfShortestDigits(x);
  EXPECT_LE(digits.size(), oracle.size()) << form << " vs " << oracle;
  if (digits.size() == oracle.size()) {
    EXPECT_EQ(digits, oracle) << form;
  }
}

TEST(ValueForm, RealsReadBackBitForBit) {
  // Pure arithmetic, which memcheck slows down fifty times and has nothing
  // to find in: a tenth of the random values there. The boundaries stay.
  const int randomShare = RUNNING_ON_VALGRIND ? 10 : 1;
  std::mt19937_64 random(20240307);
  std::vector<double> values;
  // Any bit pattern: mostly exponent forms far from 1.
  for (int i = 0; i < 30000 / randomShare; ++i) {
    const double x = fromBits(random());
    if (std::isfinite(x)) values.push_back(x);
  }
  // Full-precision values between about 1e-7 and 1e8, around both edges of
  // the plain form.
  std::uniform_int_distribution<std::uint64_t> nearOne(1023 - 24, 1023 + 27);
  for (int i = 0; i < 20000 / randomShare; ++i) {
    const std::uint64_t mantissa = random() & ((1ULL << 52) - 1);
    values.push_back(fromBits((nearOne(random) << 52) | mantissa) *
                     ((i & 1) ? -1 : 1));
  }
  // Short decimals such as a reply carries: 9.3, 0.00042, 123000.
  std::uniform_int_distribution<int> digits(1, 999999);
  std::uniform_int_distribution<int> scale(-12, 12);
  for (int i = 0; i < 20000 / randomShare; ++i) {
    const std::string text =
        std::to_string(digits(random)) + "e" + std::to_string(scale(random));
    values.push_back(std::strtod(text.c_str(), nullptr));
  }
  // Boundaries: the extremes, every power of two, and each power of ten
  // with its neighbours.
  for (double x : {0.0, Limits::denorm_min(), Limits::min(),
                   std::nextafter(Limits::min(), 0.0), Limits::max()})
    values.push_back(x);
  for (int k = -1074; k <= 1023; ++k) values.push_back(std::ldexp(1.0, k));
  for (int k = -323; k <= 308; ++k) {
    const std::string text = "1e" + std::to_string(k);
    const double power = std::strtod(text.c_str(), nullptr);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, Limits::infinity()));
  }
  const std::size_t count = values.size();
  for (std::size_t i = 0; i < count; ++i) values.push_back(-values[i]);

  for (double x : values) {
    expectRoundTrip(x);
    if (HasFailure()) break;  // one value's report is enough
  }
}

// Clock times in a fixed zone, so the expectations hold on any machine.
class ClockTime : public testing::Test {
 protected:
  ScopedZone utc_{"UTC0"};
};

TEST_F(ClockTime, HoursAndMinutesOfTheDay) {
  struct Case {
    std::int64_t seconds;
    std::string_view want;
  };
  const Case kCases[] = {
      {0, "00:00"},
      {59, "00:00"},
      {60, "00:01"},
      {1709793060, "06:31"},  // 2024-03-07 06:31 UTC
      {1709833920, "17:52"},
      {86399, "23:59"},
      {-1, "23:59"},  // 1969-12-31 23:59:59
      {-86400 * 365LL * 3000, "00:00"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(clockTime(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace report
