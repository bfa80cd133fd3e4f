// Tests of the decision to write the report in its style.
// SPDX-License-Identifier: MIT
#include "report/style.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/test_env.h"

namespace report {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Asks stylingWanted with descriptor fd standing in as standard output, and
// puts the real one back before any test output is written.
bool stylingWantedOn(int fd) {
  std::fflush(stdout);
  Fd saved(dup(1));
  if (saved.get() < 0 || dup2(fd, 1) < 0) return false;
  const bool wanted = stylingWanted();
  dup2(saved.get(), 1);
  return wanted;
}

// A pseudo-terminal, a pipe and /dev/null as candidates for standard output.
class StylingDecision : public testing::Test {
 protected:
  void SetUp() override {
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_GE(master_.get(), 0) << "no pseudo-terminal";
    ASSERT_EQ(grantpt(master_.get()), 0);
    ASSERT_EQ(unlockpt(master_.get()), 0);
    const char* name = ptsname(master_.get());
    ASSERT_NE(name, nullptr);
    terminal_.reset(open(name, O_RDWR | O_NOCTTY));
    ASSERT_GE(terminal_.get(), 0) << name;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pipeRead_.reset(ends[0]);
    pipeWrite_.reset(ends[1]);
    devNull_.reset(open("/dev/null", O_WRONLY));
    ASSERT_GE(devNull_.get(), 0);
  }

  int terminal() const { return terminal_.get(); }
  int pipeEnd() const { return pipeWrite_.get(); }
  int devNull() const { return devNull_.get(); }

  Fd master_, terminal_, pipeRead_, pipeWrite_, devNull_;
};

// Each row: where standard output goes, NO_COLOR and TERM (nullptr: unset).
TEST_F(StylingDecision, OnOnlyForATerminalWithoutOptOut) {
  enum Output { kTerminal, kPipe, kDevNull };
  const char* const kOutputNames[] = {"a terminal", "a pipe", "/dev/null"};
  struct Case {
    Output output;
    const char* noColor;
    const char* term;
    bool want;
  };
  const Case kCases[] = {
      {kTerminal, nullptr, "xterm-256color", true},
      {kPipe, nullptr, "xterm-256color", false},
      {kDevNull, nullptr, "xterm-256color", false},
      // NO_COLOR turns it off whatever its value, the empty one included.
      {kTerminal, "", "xterm-256color", false},
      {kTerminal, "1", "xterm-256color", false},
      {kTerminal, "0", "xterm-256color", false},
      {kTerminal, "false", "xterm-256color", false},
      // Only the exact TERM "dumb" turns it off.
      {kTerminal, nullptr, "dumb", false},
      {kTerminal, nullptr, nullptr, true},
      {kTerminal, nullptr, "", true},
      {kTerminal, nullptr, "Dumb", true},
      {kTerminal, nullptr, "dumb ", true},
      {kTerminal, nullptr, "dumb-emacs", true},
  };
  for (const Case& c : kCases) {
    ScopedEnv noColor("NO_COLOR", c.noColor);
    ScopedEnv term("TERM", c.term);
    const int fd = c.output == kTerminal ? terminal()
                   : c.output == kPipe   ? pipeEnd()
                                         : devNull();
    EXPECT_EQ(stylingWantedOn(fd), c.want)
        << "output to " << kOutputNames[c.output]
        << ", NO_COLOR=" << (c.noColor ? c.noColor : "(unset)")
        << ", TERM=" << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace report
