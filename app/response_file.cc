// The response file: weather.json in the working directory.
// SPDX-License-Identifier: MIT
#include "app/response_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "app/signal_cleanup.h"
#include "weather/decode.h"

namespace app {
namespace {

// How long a run that cannot lock the directory tries a taken name again:
// a live run holds weather.json for milliseconds.
constexpr std::chrono::seconds kTakenNameWait{2};
// How long a run waits for a directory that other runs keep locked. Each
// step is short, but many runs of large replies queue up for their turns;
// only a run stopped in its step holds the lock for longer.
constexpr std::chrono::seconds kBusyLockWait{30};

// The decoder recurses, about 190 bytes a level in the release build (2 MiB
// for the 10,000 levels it takes; more in unoptimized builds); its thread
// has a stack of its own, so that a small RLIMIT_STACK cannot make it
// crash.
#ifdef NDEBUG
constexpr std::size_t kDecodeStack = std::size_t{4} << 20;
#else
constexpr std::size_t kDecodeStack = std::size_t{16} << 20;
#endif
// Where no such thread can be had (memory so short that its stack cannot be
// mapped), the decoder runs on the caller's stack, which may be small or
// unable to grow: a reply nested deeper than this is refused there. Replies
// nest a few levels.
constexpr std::size_t kOwnStackDepth = 64;

// The fatal line of the step that failed, naming weather.json whatever name
// the run wrote under ("failed writing to file: write weather.json: ...").
[[noreturn]] void fail(std::string_view step, const char* op, int errnum) {
  errno = errnum;
  fatal(std::string(step) + ": " + systemError(op, kResponseFile).text);
}

[[noreturn]] void failCreating(int errnum) {
  fail("failed creating file", "open", errnum);
}

// Removes the temporary file first. Fatal lines are written only once the
// signals are let in again: writing one may wait on a full standard output,
// and the run must stay interruptible.
[[noreturn]] void discardAndFail(const std::string& temporary,
                                 std::string_view step, const char* op,
                                 int errnum) {
  {
    const SignalsHeld held;
    ::unlink(temporary.c_str());
    forgetTemporaryFile();
  }
  fail(step, op, errnum);
}

// Runs that share the directory take turns for their step with
// weather.json. Where the directory cannot be locked (some network file
// systems), the run goes on without: it still never replaces a file.
class DirectoryLock {
 public:
  enum class State { kHeld, kBusy, kUnavailable };

  DirectoryLock() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0)
      state_ = State::kUnavailable;
    else if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
      state_ = State::kHeld;
    else
      state_ = errno == EWOULDBLOCK ? State::kBusy : State::kUnavailable;
  }

  State state() const { return state_; }

 private:
  util::Descriptor fd_;  // closing it lets go of the lock
  State state_;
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
  struct stat info = {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  // On the heap: the main thread's stack is no larger than RLIMIT_STACK,
  // which may be as small as 64 KiB.
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.get(), kChunk, offset);
    if (n > 0) {
      text.append(buffer.get(), static_cast<std::size_t>(n));
      offset += n;
    } else if (n == 0) {
      return {std::move(text), 0};
    } else if (errno != EINTR) {
      return {std::move(text), errno};
    }
  }
}

struct DecodeJob {
  std::string_view text;
  weather::WeatherAPI* record;
  std::size_t maxDepth = weather::kMaxDepth;
  bool outOfMemory = false;
};

void* runDecodeJob(void* data) {
  auto* job = static_cast<DecodeJob*>(data);
  try {
    weather::decode(job->text, *job->record, job->maxDepth);
  } catch (const std::bad_alloc&) {
    job->outOfMemory = true;
  }
  return nullptr;
}

// Decodes on a thread with a stack sized for the deepest reply decoded;
// when no thread can be had, on the caller's own, kOwnStackDepth levels
// deep at most. The thread starts with the caller's signal mask.
void decodeOnOwnStack(std::string_view text, weather::WeatherAPI& record) {
  DecodeJob job{text, &record};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (::pthread_attr_init(&attributes) == 0) {
    started = ::pthread_attr_setstacksize(&attributes, kDecodeStack) == 0 &&
              ::pthread_create(&thread, &attributes, runDecodeJob, &job) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (started) {
    ::pthread_join(thread, nullptr);
  } else {
    job.maxDepth = kOwnStackDepth;
    runDecodeJob(&job);
  }
  if (job.outOfMemory) throw std::bad_alloc();
}

// Puts the file at temporary in place as weather.json, never over anything
// that stands there. Returns the errno of a failure, or 0.
int placeFile(const char* temporary) {
  if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, kResponseFile,
                  RENAME_NOREPLACE) == 0)
    return 0;
  // Some file systems refuse the flag; a hard link refuses a taken name too.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temporary, kResponseFile) != 0) return errno;
  if (::unlink(temporary) == 0) return 0;
  const int errnum = errno;
  ::unlink(kResponseFile);
  return errnum;
}

// Removes weather.json while it is still the file with this device and
// inode; what something else has put in its place stays.
std::optional<Error> removeIfOwn(dev_t device, ino_t inode) {
  struct stat info = {};
  if (::lstat(kResponseFile, &info) != 0)
    return systemError("remove", kResponseFile);
  if (info.st_dev != device || info.st_ino != inode) return std::nullopt;
  if (::unlink(kResponseFile) != 0) return systemError("remove", kResponseFile);
  return std::nullopt;
}

// Runs step with the directory locked and the signals held back, in turn
// with other runs; step returns the errno of a failure, or 0. A directory
// locked by other runs is waited for, up to kBusyLockWait. A name that step
// finds taken (EEXIST) is tried again while another run may hold it: only
// where the directory cannot be locked, for kTakenNameWait. With the
// directory locked, a taken name is no live run's. Returns step's last
// failure, or 0.
template <class Step>
int inTurn(const Step& step) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - start;
    {
      const SignalsHeld held;
      const DirectoryLock lock;
      const bool busy = lock.state() == DirectoryLock::State::kBusy;
      const bool late = waited >= (busy ? kBusyLockWait : kTakenNameWait);
      // Busy: another run is in its step; wait for it, up to the deadline.
      if (!busy || late) {
        const int errnum = step();
        if (errnum != EEXIST || late ||
            lock.state() == DirectoryLock::State::kHeld)
          return errnum;
      }
    }
    ::usleep(1000);
  }
}

}  // namespace

ResponseFile::ResponseFile(std::string temporaryName, util::Descriptor reader,
                           dev_t device, ino_t inode)
    : temporaryName_(std::move(temporaryName)),
      reader_(std::move(reader)),
      device_(device),
      inode_(inode) {}

ResponseFile::ResponseFile(ResponseFile&& other) noexcept
    : temporaryName_(std::exchange(other.temporaryName_, {})),
      reader_(std::move(other.reader_)),
      device_(other.device_),
      inode_(other.inode_),
      removal_(std::move(other.removal_)) {}

ResponseFile::~ResponseFile() {
  if (temporaryName_.empty()) return;
  const SignalsHeld held;
  ::unlink(temporaryName_.c_str());
  forgetTemporaryFile();
}

ResponseFile createFile(std::string_view contents) {
  std::string temporary = std::string(kResponseFile) + ".XXXXXX";
  util::Descriptor writer;
  int errnum = 0;
  {
    const SignalsHeld held;
    writer = util::Descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
    if (writer.get() < 0)
      errnum = errno;
    else
      registerTemporaryFile(temporary.c_str());
  }
  if (errnum != 0) failCreating(errnum);
  // mkostemp makes the file 0600; the reply's file is 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(writer.get(), 0666 & ~mask) != 0)
    discardAndFail(temporary, "failed creating file", "open", errno);

  errnum = writeAll(writer.get(), contents);
  if (errnum != 0)
    discardAndFail(temporary, "failed writing to file", "write", errnum);
  // The run reads back through a descriptor of its own on the same open
  // file, never through the name.
  util::Descriptor reader(::fcntl(writer.get(), F_DUPFD_CLOEXEC, 0));
  if (reader.get() < 0)
    discardAndFail(temporary, "failed creating file", "open", errno);
  // Some file systems report a failed write only when the file is closed.
  errnum = writer.closeNow();
  if (errnum != 0)
    discardAndFail(temporary, "failed writing to file", "write", errnum);
  struct stat info = {};
  ::fstat(reader.get(), &info);
  return {std::move(temporary), std::move(reader), info.st_dev, info.st_ino};
}

Result<weather::WeatherAPI> loadJson(ResponseFile& file, std::ostream& out) {
  Result<weather::WeatherAPI> result;
  int readErrno = 0;
  const int failure = inTurn([&] {
    if (const int errnum = placeFile(file.temporaryName_.c_str()); errnum != 0)
      return errnum;
    forgetTemporaryFile();
    file.temporaryName_.clear();
    try {
      std::pair<std::string, int> text = readAll(file.reader_.get());
      readErrno = text.second;
      if (readErrno == 0) decodeOnOwnStack(text.first, result.value);
    } catch (const std::bad_alloc&) {
      removeIfOwn(file.device_, file.inode_);
      throw;
    }
    file.removal_ = removeIfOwn(file.device_, file.inode_);
    return 0;
  });
  if (failure != 0)
    discardAndFail(file.temporaryName_, "failed creating file", "open",
                   failure);
  if (readErrno != 0) {
    errno = readErrno;
    result.error = systemError("read", kResponseFile);
    out << result.error->text << '\n';
  }
  return result;
}

void checkNameFree() {
  const int failure = inTurn([] {
    struct stat info = {};
    return ::lstat(kResponseFile, &info) == 0 ? EEXIST : 0;
  });
  if (failure != 0) failCreating(failure);
}

void removeFile(const ResponseFile& file) {
  if (file.removal_) fatal(file.removal_->text);
}

}  // namespace app
