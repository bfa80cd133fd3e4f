// Tests of the response file: its creation, reading back and removal, also
// with other runs and other files in the same directory.
// SPDX-License-Identifier: MIT
#include "app/response_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/test_directory.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Matches a fatal log line: a local time stamp, then the message.
std::string fatalLine(const std::string& message) {
  return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + message +
         "\n$";
}

// The names in the working directory, sorted.
std::vector<std::string> names() {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("."))
    found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// What another run does: its own file renamed over weather.json.
void replaceAsAnotherRunWould(const std::string& contents) {
  std::ofstream("other.tmp") << contents;
  fs::rename("other.tmp", "weather.json");
}

class ResponseFile : public ::testing::Test {
 protected:
  TestDirectory dir_;
};

TEST_F(ResponseFile, CreateReplacesAnOlderFileWithTheBodyByteForByte) {
  std::ofstream("weather.json") << "an older and much longer file's contents";
  // A hard link elsewhere to the older file keeps its contents.
  fs::create_hard_link("weather.json", "older");
  const std::string body("{\"name\":\"x\"}\0\xff", 14);
  const app::ResponseFile file = createFile(body);
  EXPECT_EQ(contentsOf("weather.json"), body);
  EXPECT_EQ(contentsOf("older"), "an older and much longer file's contents");
  EXPECT_EQ(names(), (std::vector<std::string>{"older", "weather.json"}));
}

TEST_F(ResponseFile, CreateUsesMode0666LessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t want;
  };
  const Case kCases[] = {{027, 0640}, {0, 0666}, {002, 0664}, {077, 0600}};
  for (const Case& c : kCases) {
    const mode_t old = ::umask(c.umask);
    const app::ResponseFile file = createFile("{}");
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat("weather.json", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.want) << std::oct << c.umask;
    removeFile(file);
  }
}

TEST_F(ResponseFile, CreateRefusesWhatMustNotBeReplaced) {
  struct Case {
    const char* name;
    void (*setUp)();
    std::string message;
  };
  const Case kCases[] = {
      {"link to a file",
       [] {
         std::ofstream("precious") << "keep me";
         fs::create_symlink("precious", "weather.json");
       },
       "failed creating file: open weather.json: too many levels of symbolic "
       "links"},
      {"dangling link",
       [] { fs::create_symlink("/nonexistent/precious", "weather.json"); },
       "failed creating file: open weather.json: too many levels of symbolic "
       "links"},
      {"directory", [] { fs::create_directory("weather.json"); },
       "failed creating file: open weather.json: is a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TestDirectory dir;
    c.setUp();
    const std::vector<std::string> before = names();
    EXPECT_EXIT(createFile("{}"), ::testing::ExitedWithCode(1),
                fatalLine(c.message));
    // Nothing written, nothing replaced, no temporary file left.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(fs::is_symlink(fs::symlink_status("weather.json")),
              std::string(c.name).find("link") != std::string::npos);
    if (fs::exists("precious")) {
      EXPECT_EQ(contentsOf("precious"), "keep me");
    }
  }
}

// Files may grow to 100 bytes: write() then fails with EFBIG, SIGXFSZ being
// ignored.
void limitFileSize() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 100;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(ResponseFile, AFailedWriteLeavesNoFileBehind) {
  EXPECT_EXIT(
      (limitFileSize(), createFile(std::string(1000, ' '))),
      ::testing::ExitedWithCode(1),
      fatalLine("failed writing to file: write weather.json: file too large"));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(ResponseFile, LoadDecodesWhatTheRunWroteEvenWhenReplaced) {
  const app::ResponseFile file =
      createFile(R"({"name":"London","weather":[{"main":"Clouds"}]})");
  replaceAsAnotherRunWould(R"({"name":"Paris","weather":[{"main":"Rain"}]})");
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.value.Name, "London");
  ASSERT_EQ(got.value.Weather.size(), 1u);
  EXPECT_EQ(got.value.Weather[0].Main, "Clouds");
  EXPECT_EQ(out.str(), "");
  // Read twice, read whole: reading starts at the beginning each time.
  EXPECT_EQ(loadJson(file, out).value.Name, "London");
}

TEST_F(ResponseFile, LoadOfUndecodableTextIsNoError) {
  const app::ResponseFile file =
      createFile("<html>500 Internal Server Error</html>");
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.value.Weather.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ResponseFile, LoadFailureIsWrittenAndGivenBack) {
  // A descriptor that cannot be read as a file.
  const app::ResponseFile file(::open(".", O_RDONLY | O_DIRECTORY), 0, 0);
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, "read weather.json: is a directory");
  EXPECT_EQ(out.str(), "read weather.json: is a directory\n");
  EXPECT_EQ(got.value.Name, "");
}

TEST_F(ResponseFile, RemoveDeletesOnlyTheRunsOwnFile) {
  {
    const app::ResponseFile file = createFile("{}");
    removeFile(file);
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
  // Another run has put its file in place: that one stays, and it is no
  // error.
  const app::ResponseFile file = createFile("{}");
  replaceAsAnotherRunWould("theirs");
  removeFile(file);
  EXPECT_EQ(contentsOf("weather.json"), "theirs");
}

TEST_F(ResponseFile, RemoveAfterAnotherRunReplacedAndRemovedIsNoError) {
  const app::ResponseFile file = createFile("{}");
  replaceAsAnotherRunWould("theirs");
  fs::remove("weather.json");
  removeFile(file);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(ResponseFile, RemoveOfAVanishedFileIsFatal) {
  const app::ResponseFile file = createFile("{}");
  fs::remove("weather.json");
  EXPECT_EXIT(removeFile(file), ::testing::ExitedWithCode(1),
              fatalLine("remove weather.json: no such file or directory"));
}

}  // namespace
}  // namespace app
