// Tests of the local zone choice and of local times.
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

TEST_F(LocalZone, SettingForEachTzValue) {
  const std::string paris = kZoneDirectory + "/Europe/Paris";
  const std::string tokyo = kZoneDirectory + "/Asia/Tokyo";
  struct Case {
    std::optional<std::string> tz;  // nullopt: unset
    std::string systemZone;
    std::string want;
  };
  const Case kCases[] = {
      {std::nullopt, tokyo, tokyo},
      {std::nullopt, scratch_ + "/missing", "UTC0"},
      {std::nullopt, notZone(), "UTC0"},
      {"", tokyo, "UTC0"},
      {":", tokyo, "UTC0"},
      {":Europe/Paris", tokyo, paris},
      {"Europe/Paris", tokyo, paris},
      {tokyo, paris, tokyo},
      {":" + tokyo, paris, tokyo},
      {"Nowhere/City", tokyo, "UTC0"},
      {"XYZ-3", tokyo, "UTC0"},
      {"::Europe/Paris", tokyo, "UTC0"},  // only one colon is dropped
      {"Europe", tokyo, "UTC0"},          // a directory
      {"UTC0", tokyo, "UTC0"},            // no such file: UTC all the same
      {notZone(), tokyo, "UTC0"},
      {shortMagic(), tokyo, "UTC0"},
      {fifo(), tokyo, "UTC0"},  // refused without blocking
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(zoneSetting(c.tz ? c.tz->c_str() : nullptr, c.systemZone.c_str()),
              c.want)
        << c.tz.value_or("(unset)") << " with system zone " << c.systemZone;
  }
}

// The zone useLocalZone picks, seen through the local time it gives.
TEST_F(LocalZone, TzValueDecidesTheLocalTime) {
  const std::string tokyo = kZoneDirectory + "/Asia/Tokyo";
  struct Case {
    std::string tz;
    std::int64_t at;
    std::string want;
  };
  const Case kCases[] = {
      {"", kMorning, "2024-03-07 09:05 UTC"},
      {":Europe/Paris", kMorning, "2024-03-07 10:05 CET"},
      {":Europe/Paris", kSummer, "2024-07-03 11:46 CEST"},
      {tokyo, kMorning, "2024-03-07 18:05 JST"},
      {"Europe/Paris", kMorning, "2024-03-07 10:05 CET"},
      {"America/New_York", kMorning, "2024-03-07 04:05 EST"},
      // glibc alone reads these as rules: UTC named "Nowhere", and UTC+3.
      {"Nowhere/City", kMorning, "2024-03-07 09:05 UTC"},
      {"XYZ-3", kMorning, "2024-03-07 09:05 UTC"},
      {":", kMorning, "2024-03-07 09:05 UTC"},
      {notZone(), kMorning, "2024-03-07 09:05 UTC"},
      {shortMagic(), kMorning, "2024-03-07 09:05 UTC"},
  };
  for (const Case& c : kCases) {
    ScopedZone zone(c.tz.c_str());
    useLocalZone();
    EXPECT_EQ(formatLocalTime(c.at, "%Y-%m-%d %H:%M %Z"), c.want)
        << "TZ=" << c.tz;
  }
}

TEST_F(LocalZone, UnsetTzMeansTheSystemZone) {
  const std::string want = zoneSetting(nullptr, "/etc/localtime") == "UTC0"
                               ? "UTC0"
                               : "/etc/localtime";
  ScopedZone zone(nullptr);
  useLocalZone();
  const char* tz = std::getenv("TZ");
  ASSERT_NE(tz, nullptr);
  EXPECT_EQ(std::string(tz), want);
}

TEST_F(LocalZone, RestoringTzBringsTheOldZoneBack) {
  {
    ScopedZone outer(":Asia/Tokyo");
    {
      ScopedZone inner("XYZ-3");
      useLocalZone();
      EXPECT_EQ(formatLocalTime(kMorning, "%H:%M"), "09:05");
    }
    EXPECT_EQ(formatLocalTime(kMorning, "%H:%M"), "18:05");
  }
}

TEST(LocalTime, ExtremeSecondsKeepDayAndClock) {
  ScopedZone utc("UTC0");
  // Sunday 4 December 292277026596, 15:30:07 UTC.
  const std::tm last = localTime(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(last.tm_mon, 11);
  EXPECT_EQ(last.tm_mday, 4);
  EXPECT_EQ(last.tm_wday, 0);
  EXPECT_EQ(last.tm_hour, 15);
  EXPECT_EQ(last.tm_min, 30);
  EXPECT_EQ(last.tm_sec, 7);
  // Sunday 27 January of the year -292277022657, 08:29:52 UTC.
  const std::tm first = localTime(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(first.tm_mon, 0);
  EXPECT_EQ(first.tm_mday, 27);
  EXPECT_EQ(first.tm_wday, 0);
  EXPECT_EQ(first.tm_hour, 8);
  EXPECT_EQ(first.tm_min, 29);
  EXPECT_EQ(first.tm_sec, 52);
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
