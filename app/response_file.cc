// The response file: weather.json in the working directory.
#include "app/response_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/fatal.h"
#include "weather/decode.h"

namespace app {
namespace {

// Owns a file descriptor; closing errors are the caller's to check first.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// O_NOFOLLOW: a symbolic link named weather.json is refused, so a link
// planted in the directory cannot make the run overwrite or read another
// file.
constexpr int kNoLinks = O_NOFOLLOW | O_CLOEXEC;

// A read error ends the text early; the decoder then sees it as cut short.
std::string readAll(int fd) {
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 << 10];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

}  // namespace

void createFile(std::string_view contents) {
  Descriptor file(
      ::open(kResponseFile, O_RDWR | O_CREAT | O_TRUNC | kNoLinks, 0666));
  if (file.get() < 0)
    fatal("failed creating file: " + systemError("open", kResponseFile).text);
  while (!contents.empty()) {
    const ssize_t n = ::write(file.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("failed writing to file: " +
            systemError("write", kResponseFile).text);
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only when the file is closed.
  if (::close(file.release()) != 0 && errno != EINTR)
    fatal("failed writing to file: " +
          systemError("write", kResponseFile).text);
}

Result<weather::WeatherAPI> loadJson(const std::string& path,
                                     std::ostream& out) {
  Result<weather::WeatherAPI> result;
  Descriptor file(::open(path.c_str(), O_RDONLY | kNoLinks));
  if (file.get() < 0) {
    result.error = systemError("open", path);
    out << result.error->text << '\n';
    return result;
  }
  // A reply that is not valid JSON, or whose values do not fit, still
  // fills what it can; the run goes on either way.
  weather::decode(readAll(file.get()), result.value);
  return result;
}

void removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) fatal(systemError("remove", path).text);
}

}  // namespace app
