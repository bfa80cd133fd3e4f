// The response file: weather.json in the working directory.
#include "app/response_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "app/error.h"
#include "app/signal_cleanup.h"
#include "weather/decode.h"

namespace app {
namespace {

// O_NOFOLLOW: the run never writes or reads through a symbolic link.
constexpr int kNoLinks = O_NOFOLLOW | O_CLOEXEC;

// "weather.json." and six random letters or digits, in the same directory so
// that the rename is atomic.
std::string temporaryName() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // No randomness: the process id and the clock still differ per run, and
    // O_EXCL settles the rest.
    const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761UL ^
                      static_cast<unsigned long>(::clock());
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (i * 8));
  }
  std::string name = std::string(kResponseFile) + '.';
  for (const unsigned char byte : random)
    name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// The fatal line of the step that failed, naming weather.json whatever name
// the run wrote under ("failed writing to file: write weather.json: ...").
[[noreturn]] void fail(std::string_view step, const char* op, int errnum) {
  errno = errnum;
  fatal(std::string(step) + ": " + systemError(op, kResponseFile).text);
}

[[noreturn]] void failCreating(int errnum) {
  fail("failed creating file", "open", errnum);
}

// Removes the temporary file first.
[[noreturn]] void discardAndFail(const std::string& temporary,
                                 std::string_view step, const char* op,
                                 int errnum) {
  {
    const SignalsHeld held;
    ::unlink(temporary.c_str());
    forgetFiles();
  }
  fail(step, op, errnum);
}

// Refuses what must not be replaced: a symbolic link or a directory.
void checkResponseFileName() {
  struct stat info {};
  if (::lstat(kResponseFile, &info) != 0) return;
  if (S_ISLNK(info.st_mode)) failCreating(ELOOP);
  if (S_ISDIR(info.st_mode)) failCreating(EISDIR);
}

// Runs that share the directory take turns for the moments that put a file
// in place and remove one, so that no run removes a file that another has
// just renamed there between its look and its unlink. Best effort: where
// the directory cannot be locked (some network file systems), or a holder
// does not let go within a second, the run goes on without.
class DirectoryLock {
 public:
  DirectoryLock() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    for (int attempt = 0; fd_.get() >= 0 && attempt < 1000; ++attempt) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        break;
      ::usleep(1000);
    }
  }

 private:
  util::Descriptor fd_;  // closing it lets go of the lock
};

// Writes all of contents; the errno of the failure, or 0.
int writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A read error ends the text early and is given back as its errno.
std::pair<std::string, int> readAll(int fd) {
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 << 10];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    } else if (n == 0) {
      return {std::move(text), 0};
    } else if (errno != EINTR) {
      return {std::move(text), errno};
    }
  }
}

}  // namespace

// Fatal lines are written only once the signals are let in again and the
// directory lock is released: writing one may wait on a full standard
// output, and the run must stay interruptible and not hold up other runs.
ResponseFile createFile(std::string_view contents) {
  checkResponseFileName();
  std::string temporary;
  int fd = -1;
  int errnum = 0;
  {
    const SignalsHeld held;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      temporary = temporaryName();
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoLinks,
                  0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      errnum = errno;
    } else {
      struct stat info {};
      ::fstat(fd, &info);
      registerFiles(temporary.c_str(), info.st_dev, info.st_ino);
    }
  }
  if (fd < 0) failCreating(errnum);
  errnum = writeAll(fd, contents);
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR && errnum == 0) errnum = errno;
  if (errnum != 0)
    discardAndFail(temporary, "failed writing to file", "write", errnum);

  // Read back through a descriptor of the run's own, made before the file
  // takes the shared name: whatever later happens to weather.json, the run
  // reads what it received.
  fd = ::open(temporary.c_str(), O_RDONLY | kNoLinks);
  if (fd < 0) discardAndFail(temporary, "failed creating file", "open", errno);
  struct stat info {};
  ::fstat(fd, &info);
  ResponseFile file(fd, info.st_dev, info.st_ino, ReplacementWatch(temporary));
  {
    const SignalsHeld held;
    const DirectoryLock lock;
    if (::rename(temporary.c_str(), kResponseFile) != 0) {
      errnum = errno;
    } else {
      forgetTemporaryFile();
    }
  }
  if (errnum != 0)
    discardAndFail(temporary, "failed creating file", "open", errnum);
  return file;
}

Result<weather::WeatherAPI> loadJson(const ResponseFile& file,
                                     std::ostream& out) {
  Result<weather::WeatherAPI> result;
  auto [text, errnum] = readAll(file.fd());
  if (errnum != 0) {
    errno = errnum;
    result.error = systemError("read", kResponseFile);
    out << result.error->text << '\n';
    return result;
  }
  // A reply that is not valid JSON, or whose values do not fit, still
  // fills what it can; the run goes on either way.
  weather::decode(text, result.value);
  return result;
}

void removeFile(const ResponseFile& file) {
  std::optional<Error> failure;
  {
    const SignalsHeld held;
    const DirectoryLock lock;
    struct stat info {};
    if (::lstat(kResponseFile, &info) != 0) {
      const bool missing = errno == ENOENT;
      Error error = systemError("remove", kResponseFile);
      // Gone because another run replaced it, then removed its own: no
      // fault of this run's.
      if (!missing || !file.watch().replaced()) failure = std::move(error);
    } else if (info.st_dev == file.device() && info.st_ino == file.inode()) {
      if (::unlink(kResponseFile) != 0)
        failure = systemError("remove", kResponseFile);
    }
    // Otherwise another run's file stands in its place: that one is its to
    // remove.
    forgetFiles();
  }
  if (failure) fatal(failure->text);
}

}  // namespace app
