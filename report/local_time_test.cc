// Tests of the local zone choice and of local times.
// SPDX-License-Identifier: MIT
#include "report/local_time.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "report/test_env.h"
#include "report/value_form.h"

namespace report {
namespace {

constexpr std::int64_t kMorning = 1709802300;  // 2024-03-07 09:05 UTC
constexpr std::int64_t kSummer = 1720000000;   // 2024-07-03 09:46:40 UTC
const std::string kZoneDirectory = "/usr/share/zoneinfo";

bool exists(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

// Zone files of tzdata, and a scratch directory holding files that look like
// zones but are not: plain text, a short magic, a FIFO and a directory.
class LocalZone : public testing::Test {
 protected:
  void SetUp() override {
    if (!exists(kZoneDirectory + "/Europe/Paris") ||
        !exists(kZoneDirectory + "/Asia/Tokyo")) {
      GTEST_SKIP() << "tzdata is not installed: " << kZoneDirectory
                   << "/Europe/Paris or /Asia/Tokyo is missing";
    }
    char pattern[] = "/tmp/local_time_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    writeFile(notZone(), "Europe/Paris\n");
    writeFile(shortMagic(), "TZi");
    ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);
  }

  void TearDown() override {
    if (scratch_.empty()) return;
    std::remove(notZone().c_str());
    std::remove(shortMagic().c_str());
    std::remove(fifo().c_str());
    rmdir(scratch_.c_str());
  }

  std::string notZone() const { return scratch_ + "/not-a-zone"; }
  std::string shortMagic() const { return scratch_ + "/short"; }
  std::string fifo() const { return scratch_ + "/fifo"; }

  static void writeFile(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
  }

  std::string scratch_;
};

// Each row: TZ (nullopt: unset), the system's zone file, the setting handed
// to the C library, and the local times useLocalZone then gives of a winter
// and a summer morning (not checked with TZ unset, which always reads
// /etc/localtime: see UnsetTzMeansTheSystemZone).
TEST_F(LocalZone, TzValueDecidesTheZone) {
  const std::string paris = kZoneDirectory + "/Europe/Paris";
  const std::string tokyo = kZoneDirectory + "/Asia/Tokyo";
  const std::string utcTimes = "2024-03-07 09:05 UTC, 2024-07-03 09:46 UTC";
  const std::string parisTimes = "2024-03-07 10:05 CET, 2024-07-03 11:46 CEST";
  const std::string tokyoTimes = "2024-03-07 18:05 JST, 2024-07-03 18:46 JST";
  struct Case {
    std::optional<std::string> tz;
    std::string systemZone;
    std::string setting;
    std::string times;
  };
  const Case kCases[] = {
      {std::nullopt, tokyo, tokyo, ""},
      {std::nullopt, scratch_ + "/missing", "UTC0", ""},
      {std::nullopt, notZone(), "UTC0", ""},
      {"", tokyo, "UTC0", utcTimes},
      {":", tokyo, "UTC0", utcTimes},
      {":Europe/Paris", tokyo, paris, parisTimes},
      {"Europe/Paris", tokyo, paris, parisTimes},
      {"America/New_York", tokyo, kZoneDirectory + "/America/New_York",
       "2024-03-07 04:05 EST, 2024-07-03 05:46 EDT"},
      {tokyo, paris, tokyo, tokyoTimes},
      {":" + tokyo, paris, tokyo, tokyoTimes},
      // glibc alone reads these as rules: UTC named "Nowhere", and UTC+3.
      {"Nowhere/City", tokyo, "UTC0", utcTimes},
      {"XYZ-3", tokyo, "UTC0", utcTimes},
      {"::Europe/Paris", tokyo, "UTC0", utcTimes},  // only one ':' is dropped
      {"Europe", tokyo, "UTC0", utcTimes},          // a directory
      {"UTC0", tokyo, "UTC0", utcTimes},  // no such file: UTC all the same
      {notZone(), tokyo, "UTC0", utcTimes},
      {shortMagic(), tokyo, "UTC0", utcTimes},
      {fifo(), tokyo, "UTC0", utcTimes},  // refused without blocking
  };
  for (const Case& c : kCases) {
    const std::string shown = c.tz.value_or("(unset)");
    EXPECT_EQ(zoneSetting(c.tz ? c.tz->c_str() : nullptr, c.systemZone.c_str()),
              c.setting)
        << "TZ=" << shown << " with system zone " << c.systemZone;
    if (!c.tz) continue;
    // TZ goes to useLocalZone alone: glibc's own tzset would block on the
    // FIFO's name.
    ScopedZone restored("UTC0");
    setenv("TZ", c.tz->c_str(), 1);
    useLocalZone();
    EXPECT_EQ(formatLocalTime(kMorning, "%Y-%m-%d %H:%M %Z") + ", " +
                  formatLocalTime(kSummer, "%Y-%m-%d %H:%M %Z"),
              c.times)
        << "TZ=" << shown;
  }
}

// The zone file's own first bytes tell whether it is one.
bool startsLikeAZoneFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool zone = std::fread(magic, 1, sizeof magic, f) == sizeof magic &&
                    std::string(magic, sizeof magic) == "TZif";
  std::fclose(f);
  return zone;
}

// With TZ unset the zone is the system's, /etc/localtime, or UTC when that
// is no zone file; the times are those of naming the file in TZ.
TEST_F(LocalZone, UnsetTzMeansTheSystemZone) {
  const bool systemZone = startsLikeAZoneFile("/etc/localtime");
  const char* want = systemZone ? "/etc/localtime" : "UTC0";
  std::string wantTimes;
  {
    ScopedZone named(want);
    wantTimes = formatLocalTime(kMorning, "%Y-%m-%d %H:%M %Z") + ", " +
                formatLocalTime(kSummer, "%Y-%m-%d %H:%M %Z");
  }
  ScopedZone zone(nullptr);
  useLocalZone();
  const char* tz = std::getenv("TZ");
  ASSERT_NE(tz, nullptr);
  EXPECT_EQ(std::string(tz), want);
  EXPECT_EQ(formatLocalTime(kMorning, "%Y-%m-%d %H:%M %Z") + ", " +
                formatLocalTime(kSummer, "%Y-%m-%d %H:%M %Z"),
            wantTimes);
}

// Every int64 is a moment with its day and clock time, also beyond the years
// an int counts, where the 400-year cycle gives them.
TEST_F(LocalZone, DayAndClockOfAnyMoment) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string zone;
    std::int64_t at;
    std::string want;  // "%m-%d %a %H:%M:%S"
  };
  const Case kCases[] = {
      // Sunday 4 December 292277026596, 15:30:07 UTC.
      {"UTC0", kMax, "12-04 Sun 15:30:07"},
      {"UTC0", kMax - 3600, "12-04 Sun 14:30:07"},
      // Sunday 27 January of the year -292277022657, 08:29:52 UTC.
      {"UTC0", kMin, "01-27 Sun 08:29:52"},
      {"UTC0", kMin + 3600, "01-27 Sun 09:29:52"},
      {"Asia/Tokyo", 0, "01-01 Thu 09:00:00"},
      {"Asia/Tokyo", 1709793060, "03-07 Thu 15:31:00"},
      // Far ahead the zone's standing rule (UTC+9) holds; far back its first
      // offset, local mean time UTC+9:18:59.
      {"Asia/Tokyo", kMax, "12-05 Mon 00:30:07"},
      {"Asia/Tokyo", kMin, "01-27 Sun 17:48:51"},
      // Either side of what a 32-bit time_t holds (1901-12-13 20:45:52 to
      // 2038-01-19 03:14:07 UTC), with the zone's summer time after 2038
      // and its mean time of Paris before 1911 (UTC+0:09:21).
      {"Europe/Paris", 2147483647, "01-19 Tue 04:14:07"},
      {"Europe/Paris", 2147483648, "01-19 Tue 04:14:08"},
      {"Europe/Paris", 4102444800, "01-01 Fri 01:00:00"},  // 2100
      {"Europe/Paris", 4118083200, "07-01 Thu 02:00:00"},
      {"Europe/Paris", -2147483649, "12-13 Fri 20:55:12"},
      {"Europe/Paris", -5364662400, "01-01 Wed 00:09:21"},  // 1800
  };
  for (const Case& c : kCases) {
    ScopedZone zone(c.zone.c_str());
    const std::string day = formatLocalTime(c.at, "%m-%d %a %H:%M:%S");
    EXPECT_EQ(day, c.want) << c.at << " in " << c.zone;
    EXPECT_EQ(clockTime(c.at), c.want.substr(10, 5))
        << c.at << " in " << c.zone;
  }
}

TEST(LocalTime, FormatsShortTexts) {
  ScopedZone utc("UTC0");
  EXPECT_EQ(formatLocalTime(kMorning, "%m/%d/%Y %H:%M"), "03/07/2024 09:05");
  EXPECT_EQ(formatLocalTime(0, "%m/%d/%Y %H:%M:%S"), "01/01/1970 00:00:00");
  EXPECT_EQ(formatLocalTime(kMorning, ""), "");
  EXPECT_EQ(formatLocalTime(kMorning, std::string(200, 'x').c_str()), "");
}

}  // namespace
}  // namespace report
