// Standard output and standard error as streams over their descriptors.
// SPDX-License-Identifier: MIT
//
// The program writes through its own small buffers instead of the standard
// iostreams: it needs the errno of a failed write to report it, and it
// avoids the start-up cost of the standard streams it would not use.
#include "app/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>

#include "app/write_all.h"

namespace app {
namespace {

class FdBuffer : public std::streambuf {
 public:
  /// flushEachLine: whatever ends a line goes out at once.
  FdBuffer(int fd, bool flushEachLine)
      : fd_(fd), flushEachLine_(flushEachLine) {
    setp(buffer_.begin(), buffer_.end());
  }
  FdBuffer(const FdBuffer&) = delete;
  FdBuffer& operator=(const FdBuffer&) = delete;
  ~FdBuffer() override { sync(); }

  int error() const { return error_; }
  void fail(int errnum) {  // 0: no failure
    if (error_ == 0) error_ = errnum;
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      if (flushEachLine_ && traits_type::to_char_type(c) == '\n' && sync() != 0)
        return traits_type::eof();
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      if (sync() != 0) return 0;
      if (n >= static_cast<std::streamsize>(buffer_.size()))
        return writeAll(s, static_cast<std::size_t>(n)) ? n : 0;
    }
    traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    if (flushEachLine_ &&
        traits_type::find(s, static_cast<std::size_t>(n), '\n') != nullptr &&
        sync() != 0)
      return 0;
    return n;
  }

  int sync() override {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.begin(), buffer_.end());
    return writeAll(buffer_.data(), pending) ? 0 : -1;
  }

 private:
  // After a failure the rest is dropped: the first error is what counts.
  bool writeAll(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    fail(app::writeAll(fd_, {data, size}));
    return error_ == 0;
  }

  int fd_;
  bool flushEachLine_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

FdBuffer& outputBuffer() {
  static FdBuffer buffer(STDOUT_FILENO, false);
  return buffer;
}

// Standard error goes out a line at a time, as soon as the line is whole:
// a signal that ends the run, or a long wait for the reply, must not hold
// back a warning already written.
FdBuffer& errorBuffer() {
  static FdBuffer buffer(STDERR_FILENO, true);
  return buffer;
}

}  // namespace

void guardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is fd itself.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
      continue;
    if (fd == STDOUT_FILENO) outputBuffer().fail(EBADF);
  }
}

std::ostream& standardOutput() {
  static std::ostream stream(&outputBuffer());
  return stream;
}

std::ostream& standardError() {
  static std::ostream stream(&errorBuffer());
  return stream;
}

int flushStandardOutput() {
  standardOutput().flush();
  return outputBuffer().error();
}

}  // namespace app
