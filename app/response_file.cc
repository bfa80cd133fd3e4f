// The response file: weather.json in the working directory.
// SPDX-License-Identifier: MIT
#include "app/response_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "app/signal_cleanup.h"
#include "app/write_all.h"
#include "util/terminal_text.h"

namespace app {
namespace {

// The fatal lines name weather.json whatever name the run wrote under.
Error creating(int errnum) {
  return {"failed creating file: " +
          systemError("open", kResponseFile, errnum).text};
}

Error writing(int errnum) {
  return {"failed writing to file: " +
          systemError("write", kResponseFile, errnum).text};
}

// Not an errno: the run's file was replaced under its name.
constexpr int kReplaced = -1;

Error replaced() {
  return {
      "failed writing to file: write weather.json: replaced by another "
      "file"};
}

// A name taken by what is no live run's file: a run that was killed
// outright leaves its weather.json, and every later run would stop here
// without saying why.
Error taken() {
  Error error = creating(EEXIST);
  char directory[PATH_MAX];
  const bool named = ::getcwd(directory, sizeof directory) != nullptr;
  error.note = std::string(kResponseFile) + " in " +
               (named ? util::safeRawText(directory) : "this directory") +
               " is not this run's and is left alone: remove it if no "
               "weather run is going";
  return error;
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

// Removes weather.json while it is still the file with this device and
// inode; what something else has put in its place stays.
std::optional<Error> removeIfOwn(dev_t device, ino_t inode) {
  struct stat info = {};
  if (::lstat(kResponseFile, &info) != 0)
    return systemError("remove", kResponseFile, errno);
  if (info.st_dev != device || info.st_ino != inode) return std::nullopt;
  if (::unlink(kResponseFile) != 0)
    return systemError("remove", kResponseFile, errno);
  return std::nullopt;
}

// A file system that cannot make a second name for a file (exFAT through
// FUSE says EPERM).
bool linksRefused(int errnum) {
  return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOSYS;
}

}  // namespace

ResponseFile::~ResponseFile() {
  if (!privateName_.empty()) discard();
}

void ResponseFile::discard() {
  const SignalsHeld held;
  ::unlink(privateName_.c_str());
  forgetTemporaryFile();
  privateName_.clear();
}

std::optional<Error> ResponseFile::checkName() {
  for (;;) {
    const Result<util::Descriptor> lock = turns_.lock();
    if (lock.error) return lock.error;
    struct stat info = {};
    if (::lstat(kResponseFile, &info) != 0) return std::nullopt;
    // Locked, the name is no live run's: only a run in its step holds it.
    if (lock.value.get() >= 0 || !turns_.pauseBeforeRetry()) return taken();
  }
}

std::optional<Error> ResponseFile::makePrivateFile() {
  std::string name = std::string(kResponseFile) + ".XXXXXX";
  {
    const SignalsHeld held;
    writer_ = util::Descriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (writer_.get() < 0) return creating(errno);
    registerTemporaryFile(name.c_str());
    privateName_ = std::move(name);
  }
  // mkostemp makes the file 0600; the reply's file is 0666 less the umask.
  // Some file systems keep no modes (FAT through FUSE says ENOSYS): the
  // file keeps the mode it has.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(writer_.get(), 0666 & ~mask) != 0 && errno != ENOSYS &&
      errno != EPERM && errno != EOPNOTSUPP) {
    const int errnum = errno;
    discard();
    return creating(errnum);
  }
  struct stat info = {};
  if (::fstat(writer_.get(), &info) != 0) {
    const int errnum = errno;
    discard();
    return creating(errnum);
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return std::nullopt;
}

std::optional<Error> ResponseFile::write(std::string_view reply) {
  int errnum = writeAll(writer_.get(), reply);
  // Some file systems report a failed write only when the file is closed.
  if (const int closing = writer_.closeNow(); errnum == 0) errnum = closing;
  if (errnum == 0) errnum = openReader(privateName_.c_str());
  if (errnum == 0) return std::nullopt;
  discard();
  return errnum == kReplaced ? replaced() : writing(errnum);
}

int ResponseFile::openReader(const char* name) {
  reader_ = util::Descriptor(
      ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info = {};
  if (reader_.get() < 0 || ::fstat(reader_.get(), &info) != 0) return errno;
  if (info.st_dev != device_ || info.st_ino != inode_) {
    reader_ = util::Descriptor();
    return kReplaced;
  }
  return 0;
}

Result<Reading> ResponseFile::readBack() {
  Reading reading;
  for (;;) {
    Result<util::Descriptor> lock = turns_.lock();
    if (lock.error) {
      discard();
      return {{}, std::move(lock.error)};
    }
    bool copyFailed = false;
    int errnum;
    {
      const SignalsHeld held;
      errnum = placeReadRemove(reading, copyFailed);
    }
    if (errnum == 0) return {std::move(reading), std::nullopt};
    if (errnum == EEXIST && lock.value.get() < 0 && turns_.pauseBeforeRetry())
      continue;
    discard();
    if (errnum == EEXIST) return {{}, taken()};
    if (errnum == kReplaced) return {{}, replaced()};
    return {{}, copyFailed ? writing(errnum) : creating(errnum)};
  }
}

int ResponseFile::placeReadRemove(Reading& reading, bool& writing) {
  if (const int errnum = place(writing); errnum != 0) return errnum;
  try {
    std::pair<std::string, int> text = readAll(reader_.get());
    reading.text = std::move(text.first);
    if (text.second != 0)
      reading.readError = systemError("read", kResponseFile, text.second);
  } catch (const std::bad_alloc&) {
    removeIfOwn(device_, inode_);
    throw;
  }
  // The name lives no longer than it must: the reply is decoded from what
  // was read.
  reading.removeError = removeIfOwn(device_, inode_);
  return 0;
}

int ResponseFile::place(bool& writing) {
  const char* from = privateName_.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, kResponseFile, RENAME_NOREPLACE) !=
      0) {
    // Some file systems refuse the flag; a hard link refuses a taken name
    // too.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from, kResponseFile) != 0)
      return linksRefused(errno) ? copyIntoPlace(writing) : errno;
    if (::unlink(from) != 0) {
      const int errnum = errno;
      ::unlink(kResponseFile);
      return errnum;
    }
  }
  forgetTemporaryFile();
  privateName_.clear();
  return 0;
}

// The third way that never replaces anything: weather.json made afresh,
// where no other name can be given to the private file.
int ResponseFile::copyIntoPlace(bool& writing) {
  util::Descriptor copy(
      ::open(kResponseFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (copy.get() < 0) return errno;
  int errnum = 0;
  try {
    const std::pair<std::string, int> text = readAll(reader_.get());
    errnum = text.second != 0 ? text.second : writeAll(copy.get(), text.first);
  } catch (const std::bad_alloc&) {
    ::unlink(kResponseFile);
    throw;
  }
  struct stat info = {};
  if (errnum == 0 && ::fstat(copy.get(), &info) != 0) errnum = errno;
  if (const int closing = copy.closeNow(); errnum == 0) errnum = closing;
  if (errnum != 0) {
    ::unlink(kResponseFile);
    writing = true;
    return errnum;
  }
  const dev_t privateDevice = std::exchange(device_, info.st_dev);
  const ino_t privateInode = std::exchange(inode_, info.st_ino);
  errnum = openReader(kResponseFile);
  if (errnum == 0 && ::unlink(privateName_.c_str()) != 0) errnum = errno;
  if (errnum != 0) {
    // What stands at the name now is the run's only if it could be read.
    if (errnum != kReplaced) ::unlink(kResponseFile);
    device_ = privateDevice;
    inode_ = privateInode;
    writing = true;
    return errnum;
  }
  forgetTemporaryFile();
  privateName_.clear();
  return 0;
}

}  // namespace app
