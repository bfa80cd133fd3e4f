// Tests of the weather report as a whole.
// SPDX-License-Identifier: MIT
#include "report/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/test_env.h"

namespace report {
namespace {

// Checks whole reports as text: tests take the record london() builds, change a few fields where
// needed, run printWeather on a string stream and compare the result with the expected lines.
// Those lines are constants, one per part of the report, so a test spells out just the part it
// changes. The Report fixture pins the zone to UTC, while the last test sets its own. The times
// can be checked by hand: kSunset minus kNow is 31620 s, or 8 h 47 min, and 09:05 plus that is
// 17:52.
constexpr std::time_t kNow = 1709802300;       // 2024-03-07 09:05 UTC
constexpr std::int64_t kSunrise = 1709793060;  // 06:31 UTC that day
constexpr std::int64_t kSunset = 1709833920;   // 17:52 UTC

// Returns a new record on each call, so a test can edit its own without touching the others.
weather::WeatherAPI london() {
  weather::WeatherAPI record;
  record.Name = "London";
  record.Sys.Country = "GB";
  // The second and third values are what the report prints; the number and the last string appear
  // in no expected line.
  record.Weather.push_back({804, "Clouds", "overcast clouds", "04d"});
  record.Main.Temp = 9.3;
  record.Main.Feels_like = 7.79;
  record.Main.Temp_min = 8.2;
  record.Main.Temp_max = 10.56;
  // Pressure and humidity are filled in although the report shows neither.
  record.Main.Pressure = 1012;
  record.Main.Humidity = 81;
  record.Sys.Sunrise = kSunrise;
  record.Sys.Sunset = kSunset;
  record.TimeZone = 0;
  return record;
}

// The London report, with one line (or more) changed by the test at hand.
const std::string kDate = "03/07/2024 09:05\n";
const std::string kBanner = "\u2699\uFE0FTESTING\u2699\uFE0F\n";
const std::string kPlace = "\U0001F4CDLocation: London, GB\n";
// The symbol follows the colon directly; the space comes after it.
const std::string kCondition =
    "Weather:\u2601\uFE0F Clouds (overcast clouds)\n";
const std::string kTemperatures =
    "\U0001F321\uFE0F Temp: 9.3\u00B0C (Feels like: 7.79\u00B0C)\n"
    "(Min: 8.2\u00B0C, Max: 10.56\u00B0C)\n";
const std::string kSun = "\U0001F305Sunrise: 06:31\t\U0001F307Sunset: 17:52\n";

// Reports in UTC, so the clock times are those written above.
class Report : public testing::Test {
 protected:
  static std::string print(const weather::WeatherAPI& record,
                           bool styled = false, std::time_t now = kNow) {
    std::ostringstream out;
    printWeather(out, record, styled, now);
    return out.str();
  }

  // "UTC0" is a POSIX zone rule, a name and an offset of zero, so it needs no zone files. As a
  // fixture member it is set before each test body and undone after it.
  ScopedZone utc_{"UTC0"};
};

TEST_F(Report, LondonPlain) {
  // The symbols are spelled as UTF-8 bytes here, which pins the encoding itself. A \x escape
  // swallows every hex digit after it, and C is one, so the literals are split between \xB0 and C.
  EXPECT_EQ(print(london()),
            "03/07/2024 09:05\n"
            "\xE2\x9A\x99\xEF\xB8\x8FTESTING\xE2\x9A\x99\xEF\xB8\x8F\n"
            "\xF0\x9F\x93\x8DLocation: London, GB\n"
            "Weather:\xE2\x98\x81\xEF\xB8\x8F Clouds (overcast clouds)\n"
            "\xF0\x9F\x8C\xA1\xEF\xB8\x8F Temp: 9.3\xC2\xB0"
            "C (Feels like: "
            "7.79\xC2\xB0"
            "C)\n"
            "(Min: 8.2\xC2\xB0"
            "C, Max: 10.56\xC2\xB0"
            "C)\n"
            "\xF0\x9F\x8C\x85Sunrise: 06:31\t\xF0\x9F\x8C\x87Sunset: 17:52\n");
}

// Each label carries its own start and reset codes, and the values between them stay plain. The
// line ends of the date and the banner fall inside the style.
TEST_F(Report, LondonStyled) {
  const std::string on = "\x1b[37;1m";
  const std::string off = "\x1b[0m";
  EXPECT_EQ(print(london(), true),
            on + "03/07/2024 09:05\n" + off +                     //
                on + "\u2699\uFE0FTESTING\u2699\uFE0F\n" + off +  //
                on + "\U0001F4CDLocation: " + off + "London, GB\n" + on +
                "Weather:" + off +
                "\u2601\uFE0F Clouds (overcast clouds)\n" +  //
                on + "\U0001F321\uFE0F Temp: " + off +
                "9.3\u00B0C (Feels like: 7.79\u00B0C)\n"
                "(Min: 8.2\u00B0C, Max: 10.56\u00B0C)\n" +
                on + "\U0001F305Sunrise: " + off + "06:31\t" +  //
                on + "\U0001F307Sunset: " + off + "17:52\n");
}

// Each row changes the London record's place or conditions; the place and
// condition lines are then as given, the other lines stay London's.
TEST_F(Report, PlaceAndConditionLines) {
  struct Case {
    const char* what;
    std::string name, country;
    std::vector<weather::Weather> conditions;
    std::string place, condition;
  };
  // An empty name and country still leave the ", " between them. The "clear" row gets the sun as
  // an unknown group, since the match heeds case, and its number 800 plays no part.
  const Case kCases[] = {
      {"empty place",
       "",
       "",
       {{804, "Clouds", "overcast clouds", "04d"}},
       "\U0001F4CDLocation: , \n",
       kCondition},
      {"only the first of three conditions",
       "London",
       "GB",
       {{501, "Rain", "moderate rain", "10d"},
        {701, "Mist", "mist", "50d"},
        {600, "Snow", "light snow", "13d"}},
       kPlace,
       "Weather:\U0001F327\uFE0F Rain (moderate rain)\n"},
      {"unknown group",
       "London",
       "GB",
       {{800, "clear", "", ""}},
       kPlace,
       "Weather:\u2600\uFE0F clear ()\n"},
      {"group with its own symbol",
       "London",
       "GB",
       {{600, "Snow", "light snow", "13d"}},
       kPlace,
       "Weather:\u2744\uFE0F Snow (light snow)\n"},
  };
  for (const Case& c : kCases) {
    weather::WeatherAPI record = london();
    record.Name = c.name;
    record.Sys.Country = c.country;
    record.Weather = c.conditions;
    EXPECT_EQ(print(record),
              kDate + kBanner + c.place + c.condition + kTemperatures + kSun)
        << c.what;
  }
}

TEST_F(Report, TemperatureForms) {
  struct Case {
    double temp, feelsLike, min, max;
    std::string want;
  };
  // The rows sit on both sides of the switch to exponent form: 123456.7 has exponent 5 and stays
  // plain, 1e6 has 6 and does not; 0.0001 has -4 and stays plain, 5e-5 has -5 and does not.
  // Negative zero keeps its sign.
  const Case kCases[] = {
      {0, 0, 0, 0,
       "\U0001F321\uFE0F Temp: 0\u00B0C (Feels like: 0\u00B0C)\n"
       "(Min: 0\u00B0C, Max: 0\u00B0C)\n"},
      {-0.41, -0.0, -3, 123456.7,
       "\U0001F321\uFE0F Temp: -0.41\u00B0C (Feels like: -0\u00B0C)\n"
       "(Min: -3\u00B0C, Max: 123456.7\u00B0C)\n"},
      {1e6, 5e-5, -1234567.8, 0.0001,
       "\U0001F321\uFE0F Temp: 1e+06\u00B0C (Feels like: 5e-05\u00B0C)\n"
       "(Min: -1.2345678e+06\u00B0C, Max: 0.0001\u00B0C)\n"},
  };
  for (const Case& c : kCases) {
    weather::WeatherAPI record = london();
    record.Main.Temp = c.temp;
    record.Main.Feels_like = c.feelsLike;
    record.Main.Temp_min = c.min;
    record.Main.Temp_max = c.max;
    EXPECT_EQ(print(record),
              kDate + kBanner + kPlace + kCondition + c.want + kSun);
  }
}

TEST_F(Report, ReplyTextsCannotReachTheTerminal) {
  weather::WeatherAPI record = london();
  // Just the escape byte is replaced; the "[2J" after it remains as ordinary text.
  record.Name = "Lon\x1b[2Jdon";
  // U+009B is a single control character that takes two bytes in UTF-8, yet the output has one
  // U+FFFD for it.
  record.Sys.Country = "G\u009bB\n";
  // The length 10 counts 4 + 1 + 4 + 1 bytes; without it the string would end at the NUL.
  record.Weather = {{804, "Clouds\r", std::string("over\0cast\x7f", 10), ""}};
  // Styled output has escape codes of its own, so this looks for the record's sequence rather than
  // for any escape byte.
  EXPECT_EQ(print(record, true).find("\x1b[2J"), std::string::npos);
  // The group with a control is no longer "Clouds": the sun, not the cloud.
  EXPECT_EQ(print(record),
            kDate + kBanner +
                "\U0001F4CDLocation: Lon\uFFFD[2Jdon, G\uFFFDB\uFFFD\n"
                "Weather:\u2600\uFE0F Clouds\uFFFD (over\uFFFDcast\uFFFD)\n" +
                kTemperatures + kSun);
}

TEST_F(Report, NoConditionsGiveOneLineAfterTheDate) {
  weather::WeatherAPI record = london();
  record.Weather.clear();
  EXPECT_EQ(print(record), kDate + "No weather data in the reply.\n");
  // The message is written without the style, so the reset comes right after the date line.
  EXPECT_EQ(print(record, true), "\x1b[37;1m" + kDate + "\x1b[0m" +
                                     "No weather data in the reply.\n");
  // A default record has no conditions either and takes the same early return.
  EXPECT_EQ(print(weather::WeatherAPI{}),
            kDate + "No weather data in the reply.\n");
}

// Zero counts as a real point in time, midnight UTC, not as a missing value.
TEST_F(Report, SunriseAtTheEpoch) {
  weather::WeatherAPI record = london();
  record.Sys.Sunrise = 0;
  record.Sys.Sunset = 0;
  EXPECT_EQ(print(record), kDate + kBanner + kPlace + kCondition +
                               kTemperatures +
                               "\U0001F305Sunrise: 00:00\t"
                               "\U0001F307Sunset: 00:00\n");
}

// Sun times beyond what a 32-bit time_t holds print as on any other day.
TEST_F(Report, SunTimesFarFromNow) {
  constexpr std::int64_t kDawn = 6 * 3600 + 31 * 60;  // 06:31 on day 0
  constexpr std::int64_t kDusk = 17 * 3600 + 52 * 60;
  // Each day is a multiple of 86400, so adding kDawn or kDusk gives the same clock times and kSun
  // fits every row. For 2038, 2147472000 + 23460 = 2147495460, which is past the 32-bit limit of
  // 2147483647.
  const struct {
    std::int64_t day;  // midnight UTC
    const char* name;
  } kDays[] = {
      {2147472000, "2038-01-19"},    {4102444800, "2100-01-01"},
      {253402300800, "10000-01-01"}, {-2147558400, "1901-12-13"},
      {-5364662400, "1800-01-01"},
  };
  for (const auto& d : kDays) {
    weather::WeatherAPI record = london();
    record.Sys.Sunrise = d.day + kDawn;
    record.Sys.Sunset = d.day + kDusk;
    EXPECT_EQ(print(record),
              kDate + kBanner + kPlace + kCondition + kTemperatures + kSun)
        << d.name;
  }
}

// Date and sun times follow the machine's zone, not the city's TimeZone.
TEST(ReportZone, UsesTheLocalZoneNotTheCitys) {
  const char* kParis = "/usr/share/zoneinfo/Europe/Paris";
  // Without the zone file the local time would not be that of Paris, so the test is skipped rather
  // than failed.
  if (access(kParis, R_OK) != 0) {
    GTEST_SKIP() << "tzdata is not installed: " << kParis << " is missing";
  }
  ScopedZone paris(kParis);
  weather::WeatherAPI record = london();
  // Five hours west of UTC: if this offset were used, the date line would read 04:05. Paris is one
  // hour ahead in March, hence 10:05.
  record.TimeZone = -18000;
  std::ostringstream out;
  printWeather(out, record, false, kNow);
  EXPECT_EQ(out.str(), "03/07/2024 10:05\n" + kBanner + kPlace + kCondition +
                           kTemperatures +
                           "\U0001F305Sunrise: 07:31\t"
                           "\U0001F307Sunset: 18:52\n");
}

}  // namespace
}  // namespace report
