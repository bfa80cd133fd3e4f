// Tests of the whole run with a scripted network, in a fresh directory.
// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/test_directory.h"
#include "report/local_time.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The clock handed to runWeather, so the report's first line is fixed. The sunrise in kLondon is
// 9240 s earlier (2 h 34 min, so 06:31) and the sunset 31620 s later (8 h 47 min, so 17:52).
constexpr std::time_t kNow = 1709802300;  // 2024-03-07 09:05 UTC

constexpr std::string_view kLondon = R"({
  "weather": [{"id": 804, "main": "Clouds", "description": "overcast clouds",
               "icon": "04d"}],
  "main": {"temp": 9.3, "feels_like": 7.79, "temp_min": 8.2,
           "temp_max": 10.56},
  "sys": {"country": "GB", "sunrise": 1709793060, "sunset": 1709833920},
  "name": "London", "cod": 200})";

// The country comes from the reply, so it reads GB even when the run was asked for "uk".
constexpr std::string_view kLondonReport =
    "03/07/2024 09:05\n"
    "\u2699\uFE0FTESTING\u2699\uFE0F\n"
    "\U0001F4CDLocation: London, GB\n"
    "Weather:\u2601\uFE0F Clouds (overcast clouds)\n"
    "\U0001F321\uFE0F Temp: 9.3\u00B0C (Feels like: 7.79\u00B0C)\n"
    "(Min: 8.2\u00B0C, Max: 10.56\u00B0C)\n"
    "\U0001F305Sunrise: 06:31\t\U0001F307Sunset: 17:52\n";

// A run in a fresh directory, in UTC, with a scripted network.
class Run : public ::testing::Test {
 protected:
  // runWeather leaves the zone to its caller, so the suite does what app::run does in the program.
  // TZ has to be set before useLocalZone, or the expected times would depend on the machine.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    report::useLocalZone();
  }

  // Hides app::run and calls runWeather directly. The arguments are taken by value because
  // readCommandLine needs writable strings and blanks what it reads; argv points into them, so
  // they must outlive the call. A fatal error ends the process in here, before out_ and err_ are
  // set: such runs need EXPECT_EXIT.
  int run(std::vector<std::string> args, const char* keyVariable = nullptr) {
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& arg : args) argv.push_back(arg.data());
    std::ostringstream out, err;
    const Fetch fetch = [this](const std::string& url, const std::string&,
                               std::ostream&) {
      // Adds up over the runs of one test, while out_ and err_ hold the last run only.
      urls_.push_back(url);
      // A copy: runWeather moves the body out of its own page, and reply_ serves the next run
      // unchanged.
      return reply_;
    };
    const int status = runWeather(readCommandLine(argv, keyVariable), fetch,
                                  out, err, false, kNow);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  TestDirectory dir_;
  Result<Page> reply_{{200, std::string(kLondon)}, std::nullopt};
  std::vector<std::string> urls_;
  std::string out_, err_;
};

TEST_F(Run, ReportsTheReplyAndRemovesTheFile) {
  EXPECT_EQ(run({"weather", "-city", "London", "-code", "uk", "-api", "K"}), 0);
  EXPECT_EQ(urls_, std::vector<std::string>{
                       "https://api.openweathermap.org/data/2.5/"
                       "weather?q=London,uk&units=metric&appid=K"});
  EXPECT_EQ(out_, kLondonReport);
  EXPECT_EQ(err_, "");
  // symlink_status does not follow links, so even a dangling link at the name would count as a
  // file left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status("weather.json")));
}

TEST_F(Run, AnOlderResponseFileIsKeptAndTheRunEnds) {
  // The run happens in a child process, whose standard error must match the pattern from start to
  // end.
  std::ofstream("weather.json") << R"({"name":"Stale","weather":[{}]})";
  // Said why, and what may be done about it.
  EXPECT_EXIT(run({"weather"}), ::testing::ExitedWithCode(1),
              "^[0-9/]{10} [0-9:]{8} failed creating file: open "
              "weather.json: file exists\n"
              "weather.json in " +
                  dir_.path().string() +
                  " is not this run's and is left alone: remove it if no "
                  "weather run is going\n$");
  // Files, unlike the fixture's members, are shared with the child, so this sees what its run did
  // to the file.
  std::ifstream in("weather.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"name":"Stale","weather":[{}]})");
}

TEST_F(Run, AFailedRequestWritesNoFile) {
  reply_.value.status = 401;
  reply_.value.body.clear();
  // The error, not the status, makes runWeather give up; its text is not printed.
  reply_.error = Error{"the service answered 401"};
  EXPECT_EQ(run({"weather", "-api", "K"}), 1);
  EXPECT_EQ(urls_.size(), 1u);
  EXPECT_EQ(out_, "4xx error, please try again!\n");
  EXPECT_EQ(err_, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status("weather.json")));
}

TEST_F(Run, ARefusedMissingKeyGetsAHint) {
  struct Case {
    long status;
    std::vector<std::string> args;
    const char* keyVariable;
    bool hint;
  };
  // An empty variable counts as no key, but "none" given with -api counts as a key, though it
  // equals the default. Without a key, a 404 still gets no hint.
  const Case kCases[] = {
      {401, {"weather"}, nullptr, true},
      {401, {"weather"}, "", true},
      {401, {"weather", "-api", "K"}, nullptr, false},
      {401, {"weather", "-api", "none"}, nullptr, false},
      {401, {"weather"}, "K", false},
      {404, {"weather"}, nullptr, false},
  };
  for (const Case& c : kCases) {
    reply_.value.status = c.status;
    reply_.error = Error{"the service answered " + std::to_string(c.status)};
    EXPECT_EQ(run(c.args, c.keyVariable), 1);
    EXPECT_EQ(out_, std::string(c.hint ? "no API key given: use -api KEY or "
                                         "set OWM_API_KEY\n"
                                       : "") +
                        "4xx error, please try again!\n")
        << c.args.size() << " " << (c.keyVariable ? c.keyVariable : "unset");
  }
}

TEST_F(Run, HelpAndArgumentErrorsRequestNothing) {
  EXPECT_EQ(run({"./w", "-city", "Paris", "-h"}), 0);
  EXPECT_EQ(run({"./w", "-x"}), 2);
  EXPECT_TRUE(
      err_.starts_with("flag provided but not defined: -x\nUsage of ./w:\n"))
      << err_;
  EXPECT_EQ(run({"./w", "-city"}), 2);
  // Covers all three runs: each ended on its command line's status, before a file was made or
  // anything fetched.
  EXPECT_TRUE(urls_.empty());
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status("weather.json")));
}

TEST_F(Run, AReplyWithoutConditionsIsReportedAsSuchAndFails) {
  struct Case {
    std::string body;
  };
  // Each arrives as a 200 without an error, so it passes through weather.json and the decoder; the
  // status 1 comes from the empty list of conditions.
  const Case kCases[] = {
      {R"({"name":"London","weather":[]})"},
      {R"({"name":"London"})"},
      {"<html><body>502 Bad Gateway</body></html>"},
      {""},
  };
  for (const Case& c : kCases) {
    reply_ = {{200, c.body}, std::nullopt};
    EXPECT_EQ(run({"weather"}), 1) << c.body;
    // The name London is not reported without conditions. A failed read would add its own lines
    // here, so even the empty reply was read back.
    EXPECT_EQ(out_, "03/07/2024 09:05\nNo weather data in the reply.\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status("weather.json")));
  }
}

}  // namespace
}  // namespace app
