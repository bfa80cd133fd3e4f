// An open file descriptor that closes itself.
// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace util {

/// Owns a file descriptor, or none (-1), and closes it when destroyed or
/// replaced. Where a close error matters, call closeNow() and check it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  ~Descriptor() { close(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  /// Closes the descriptor now; returns the errno of a failed close (some
  /// file systems report a failed write only there), or 0.
  int closeNow() {
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0) return 0;
    // After EINTR the descriptor is closed on Linux, and nothing was lost.
    return errno == EINTR ? 0 : errno;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  int fd_;
};

}  // namespace util
