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
constexpr std::string_view kTaken =
    "failed creating file: open weather.json: file exists";

class ResponseFile : public ::testing::Test {
 protected:
  // The steps before the request, which must all succeed here.
  void prepare(app::ResponseFile& file) {
    ASSERT_FALSE(file.checkName());
    ASSERT_FALSE(file.makePrivateFile());
  }

  TestDirectory dir_;
  std::ostringstream err_;
};

TEST_F(ResponseFile, TheReplyIsWrittenByteForByteUnderAPrivateName) {
  const std::string body("{\"name\":\"x\"}\0\xff", 14);
  app::ResponseFile file(err_);
  prepare(file);
  // Made before the request, empty.
  std::vector<std::string> created = names();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].starts_with("weather.json.")) << created[0];
  EXPECT_EQ(created[0].size(), std::strlen("weather.json.XXXXXX"));
  EXPECT_EQ(contentsOf(created[0]), "");
  ASSERT_FALSE(file.write(body));
  // Not yet weather.json: that name is the run's for one step only.
  EXPECT_EQ(names(), created);
  EXPECT_EQ(contentsOf(created[0]), body);
  const Result<Reading> reading = file.readBack();
  ASSERT_FALSE(reading.error);
  EXPECT_EQ(reading.value.text, body);
  EXPECT_FALSE(reading.value.readError);
  EXPECT_FALSE(reading.value.removeError);
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ResponseFile, TheFileHasMode0666LessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t want;
  };
  const Case kCases[] = {{027, 0640}, {0, 0666}, {002, 0664}, {077, 0600}};
  for (const Case& c : kCases) {
    const mode_t old = ::umask(c.umask);
    {
      app::ResponseFile file(err_);
      prepare(file);
      ::umask(old);
      const std::vector<std::string> created = names();
      ASSERT_EQ(created.size(), 1u);
      struct stat info = {};
      ASSERT_EQ(::stat(created[0].c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, c.want) << std::oct << c.umask;
    }
    // The private file went with its ResponseFile.
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

TEST_F(ResponseFile, AFileThatCannotBeMadeIsAnErrorBeforeTheRequest) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only directory";
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
  app::ResponseFile file(err_);
  EXPECT_FALSE(file.checkName());
  const std::optional<Error> error = file.makePrivateFile();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text,
            "failed creating file: open weather.json: permission denied");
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

void makeDevice() {
  if (::geteuid() != 0) return;  // making a device node needs root
  ASSERT_EQ(::mknod("weather.json", S_IFCHR | 0666, makedev(1, 3)), 0);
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
    {"device", makeDevice},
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

TEST_F(ResponseFile, ATakenNameIsFoundBeforeTheRequestAndLeftAsItWas) {
  for (const Standing& s : kStanding) {
    SCOPED_TRACE(s.name);
    const TestDirectory dir;
    s.make();
    const Snapshot before = snapshot();
    app::ResponseFile file(err_);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Error> error = file.checkName();
    // With the directory locked, nothing waits for what no run will take
    // away.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(500));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, kTaken);
    EXPECT_EQ(error->note,
              "weather.json in " + dir.path().string() +
                  " is not this run's and is left alone: remove it if no "
                  "weather run is going");
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ResponseFile, ANameTakenDuringTheRequestIsLeftAsItWas) {
  for (const Standing& s : kStanding) {
    SCOPED_TRACE(s.name);
    const TestDirectory dir;
    app::ResponseFile file(err_);
    prepare(file);
    ASSERT_FALSE(file.write(kLondon));
    const std::string privateName = names().at(0);
    s.make();
    Snapshot before = snapshot();
    std::erase(before.names, privateName);  // it goes with the failure
    const Result<Reading> reading = file.readBack();
    ASSERT_TRUE(reading.error);
    EXPECT_EQ(reading.error->text, kTaken);
    EXPECT_FALSE(reading.error->note.empty());
    EXPECT_EQ(snapshot(), before);
  }
}

// Files may grow to 100 bytes: write() then fails with EFBIG, SIGXFSZ being
// ignored. Restored when it goes.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST_F(ResponseFile, AFailedWriteLeavesNoFileBehind) {
  app::ResponseFile file(err_);
  prepare(file);
  std::optional<Error> error;
  {
    const FileSizeLimit limit;
    error = file.write(std::string(1000, ' '));
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text,
            "failed writing to file: write weather.json: file too large");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(ResponseFile, AReplyAsLargeAsItComesIsReadBackWhole) {
  // Larger than the chunks it is read in, and not a multiple of them.
  std::string body(1'000'003, 'x');
  body.front() = '{';
  app::ResponseFile file(err_);
  prepare(file);
  ASSERT_FALSE(file.write(body));
  const Result<Reading> reading = file.readBack();
  ASSERT_FALSE(reading.error);
  EXPECT_EQ(reading.value.text, body);
}

TEST_F(ResponseFile, ARunWaitsForTheStepOfAnotherRun) {
  // Another run in its step: the directory locked (by an open file of its
  // own), its weather.json in place for a while. The run waits, then takes
  // its own step.
  app::ResponseFile file(err_);
  prepare(file);
  ASSERT_FALSE(file.write(kLondon));
  util::Descriptor lock(::open(".", O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  std::ofstream("weather.json") << "another run's";
  std::thread other([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove("weather.json");
    lock.closeNow();
  });
  const Result<Reading> reading = file.readBack();
  other.join();
  ASSERT_FALSE(reading.error);
  EXPECT_EQ(reading.value.text, kLondon);
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ResponseFile, AStuckRunEndsTheStepAsBusyWithNothingLeft) {
  app::ResponseFile file(err_);
  prepare(file);
  ASSERT_FALSE(file.write(kLondon));
  const util::Descriptor lock(::open(".", O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const Result<Reading> reading = file.readBack();
  ASSERT_TRUE(reading.error);
  EXPECT_EQ(reading.error->text,
            "directory is busy: waited 5 seconds for another run in it");
  EXPECT_EQ(err_.str(), "waiting for another run in this directory\n");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace app
