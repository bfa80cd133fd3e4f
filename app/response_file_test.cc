// Tests of the response file: creation, its step as weather.json, removal.
// SPDX-License-Identifier: MIT
// Also with other files and other runs in the same directory.
#include "app/response_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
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

constexpr std::string_view kLondon =
    R"({"name":"London","weather":[{"main":"Clouds"}]})";

class ResponseFile : public ::testing::Test {
 protected:
  TestDirectory dir_;
};

TEST_F(ResponseFile, CreateWritesTheBodyByteForByteUnderAPrivateName) {
  const std::string body("{\"name\":\"x\"}\0\xff", 14);
  app::ResponseFile file = createFile(body);
  // Not yet weather.json: that name is the run's for one step only.
  const std::vector<std::string> created = names();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].starts_with("weather.json.")) << created[0];
  EXPECT_EQ(created[0].size(), std::strlen("weather.json.XXXXXX"));
  EXPECT_EQ(contentsOf(created[0]), body);
  std::ostringstream out;
  EXPECT_EQ(loadJson(file, out).value.Name, "x");
  EXPECT_EQ(names(), std::vector<std::string>{});
  removeFile(file);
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
    const std::vector<std::string> created = names();
    ASSERT_EQ(created.size(), 1u);
    struct stat info = {};
    ASSERT_EQ(::stat(created[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.want) << std::oct << c.umask;
  }
  // Each file went with its ResponseFile.
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// What may stand at weather.json before the run: none of it is the run's.
struct Standing {
  const char* name;
  void (*make)();
};

void makeSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "weather.json");
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ::close(fd);
}

const Standing kStanding[] = {
    {"regular file", [] { std::ofstream("weather.json") << "a saved reply"; }},
    {"hard link",
     [] {
       std::ofstream("saved") << "a saved reply";
       fs::create_hard_link("saved", "weather.json");
     }},
    {"empty file", [] { std::ofstream("weather.json"); }},
    {"fifo", [] { ASSERT_EQ(::mkfifo("weather.json", 0644), 0); }},
    {"socket", makeSocket},
    {"link to a file",
     [] {
       std::ofstream("precious") << "keep me";
       fs::create_symlink("precious", "weather.json");
     }},
    {"dangling link",
     [] { fs::create_symlink("/nonexistent/precious", "weather.json"); }},
    {"directory",
     [] {
       fs::create_directory("weather.json");
       std::ofstream("weather.json/inside") << "x";
     }},
};

struct Snapshot {
  std::vector<std::string> names;
  ino_t inode;
  nlink_t links;
  mode_t mode;
  std::string contents;  // of a regular file, or of what a link points to

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
  struct stat info = {};
  ::lstat("weather.json", &info);
  std::error_code ignored;
  const bool regular = fs::is_regular_file("weather.json", ignored);
  return {names(), info.st_ino, info.st_nlink, info.st_mode,
          regular ? contentsOf("weather.json") : ""};
}

// A run's file step, with whatever already stands at weather.json: the run
// ends with the fatal line and leaves the same names (no temporary file),
// inode, links and contents.
void expectRunLeavesTheNameAsItWas() {
  const Snapshot before = snapshot();
  EXPECT_EXIT(
      {
        app::ResponseFile file = createFile(kLondon);
        std::ostringstream out;
        loadJson(file, out);
      },
      ::testing::ExitedWithCode(1),
      fatalLine("failed creating file: open weather.json: file exists"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ResponseFile, WhatStandsAtTheNameIsLeftAsItWas) {
  for (const Standing& s : kStanding) {
    SCOPED_TRACE(s.name);
    const TestDirectory dir;
    s.make();
    expectRunLeavesTheNameAsItWas();
  }
}

TEST_F(ResponseFile, ATakenNameIsFoundBeforeTheRequest) {
  checkNameFree();  // nothing there: returns
  for (const Standing& s : kStanding) {
    SCOPED_TRACE(s.name);
    const TestDirectory dir;
    s.make();
    const Snapshot before = snapshot();
    EXPECT_EXIT(
        checkNameFree(), ::testing::ExitedWithCode(1),
        fatalLine("failed creating file: open weather.json: file exists"));
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ResponseFile, ADeviceAtTheNameIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(::mknod("weather.json", S_IFCHR | 0666, makedev(1, 3)), 0);
  expectRunLeavesTheNameAsItWas();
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

TEST_F(ResponseFile, LoadDecodesTheReplyAndRemovesTheFile) {
  app::ResponseFile file = createFile(kLondon);
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.value.Name, "London");
  ASSERT_EQ(got.value.Weather.size(), 1u);
  EXPECT_EQ(got.value.Weather[0].Main, "Clouds");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(names(), std::vector<std::string>{});
  removeFile(file);  // nothing failed: returns
}

TEST_F(ResponseFile, LoadDecodesAReplyAsDeepAsTheLimit) {
  // 10,000 levels with the outer object: the deepest reply decoded.
  const std::string deep = R"({"name":"Deep","x":)" + std::string(9999, '[') +
                           std::string(9999, ']') + "}";
  app::ResponseFile file = createFile(deep);
  std::ostringstream out;
  EXPECT_EQ(loadJson(file, out).value.Name, "Deep");
}

TEST_F(ResponseFile, LoadOfUndecodableTextIsNoError) {
  app::ResponseFile file = createFile("<html>500 Internal Server Error</html>");
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.value.Weather.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ResponseFile, LoadFailureIsWrittenAndGivenBack) {
  // A file read through a descriptor that cannot be read as a file.
  std::ofstream("weather.json.test") << kLondon;
  app::ResponseFile file("weather.json.test",
                         util::Descriptor(::open(".", O_RDONLY | O_DIRECTORY)),
                         0, 0);
  std::ostringstream out;
  const Result<weather::WeatherAPI> got = loadJson(file, out);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, "read weather.json: is a directory");
  EXPECT_EQ(out.str(), "read weather.json: is a directory\n");
  EXPECT_EQ(got.value.Name, "");
}

TEST_F(ResponseFile, ARunWaitsForTheStepOfAnotherRun) {
  // Another run in its step: the directory locked, its weather.json in
  // place for a while. The run waits, then takes its own step.
  EXPECT_EXIT(
      {
        const int lock = ::open(".", O_RDONLY | O_DIRECTORY);
        ::flock(lock, LOCK_EX);
        std::ofstream("weather.json") << "another run's";
        std::thread other([lock] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          fs::remove("weather.json");
          ::close(lock);
        });
        app::ResponseFile file = createFile(kLondon);
        std::ostringstream out;
        const bool ok = loadJson(file, out).value.Name == "London";
        other.join();
        std::exit(ok && names().empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace app
