#include "app/response_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

class ResponseFile : public ::testing::Test {
 protected:
  TestDirectory dir_;
};

TEST_F(ResponseFile, CreateOverwritesWithTheBodyByteForByte) {
  std::ofstream("weather.json") << "an older and much longer file's contents";
  const std::string body("{\"name\":\"x\"}\0\xff", 14);
  createFile(body);
  EXPECT_EQ(contentsOf("weather.json"), body);
}

TEST_F(ResponseFile, CreateUsesMode0666LessTheUmask) {
  const mode_t old = ::umask(027);
  createFile("{}");
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat("weather.json", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ResponseFile, CreateRefusesASymbolicLinkAndLeavesItsTargetAlone) {
  std::ofstream("precious") << "keep me";
  fs::create_symlink("precious", "weather.json");
  EXPECT_EXIT(createFile("{}"), ::testing::ExitedWithCode(1),
              fatalLine("failed creating file: open weather.json: too many "
                        "levels of symbolic links"));
  EXPECT_EQ(contentsOf("precious"), "keep me");
}

TEST_F(ResponseFile, CreateFailsFatallyOnADirectory) {
  fs::create_directory("weather.json");
  EXPECT_EXIT(createFile("{}"), ::testing::ExitedWithCode(1),
              fatalLine("failed creating file: open weather.json: is a "
                        "directory"));
}

TEST_F(ResponseFile, LoadDecodesTheFile) {
  std::ofstream("weather.json")
      << R"({"name":"London","weather":[{"main":"Clouds"}]})";
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson("weather.json", out);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.value.Name, "London");
  ASSERT_EQ(got.value.Weather.size(), 1u);
  EXPECT_EQ(got.value.Weather[0].Main, "Clouds");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ResponseFile, LoadOfUndecodableTextIsNoError) {
  std::ofstream("weather.json") << "<html>500 Internal Server Error</html>";
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson("weather.json", out);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.value.Weather.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ResponseFile, LoadFailuresAreWrittenAndGivenBack) {
  struct Case {
    void (*setUp)();
    std::string want;
  };
  const Case kCases[] = {
      {[] {}, "open weather.json: no such file or directory"},
      {[] {
         std::ofstream("elsewhere.json") << R"({"name":"Elsewhere"})";
         fs::create_symlink("elsewhere.json", "weather.json");
       },
       "open weather.json: too many levels of symbolic links"},
  };
  for (const Case& c : kCases) {
    c.setUp();
    std::ostringstream out;
    const Result<weather::WeatherAPI> got = loadJson("weather.json", out);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, c.want);
    EXPECT_EQ(out.str(), c.want + "\n");
    EXPECT_EQ(got.value.Name, "");
    fs::remove("weather.json");
  }
}

TEST_F(ResponseFile, RemoveDeletesTheFile) {
  createFile("{}");
  removeFile("weather.json");
  EXPECT_FALSE(fs::exists(fs::symlink_status("weather.json")));
}

TEST_F(ResponseFile, RemoveOfAMissingFileIsFatal) {
  EXPECT_EXIT(removeFile("weather.json"), ::testing::ExitedWithCode(1),
              fatalLine("remove weather.json: no such file or directory"));
}

}  // namespace
}  // namespace app
