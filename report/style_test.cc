// Tests of the report style and of the decision to use it.
#include "report/style.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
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

// A pseudo-terminal, a pipe and /dev/null as candidates for standard output,
// with NO_COLOR unset and TERM naming an ordinary terminal.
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

  ScopedEnv noColor_{"NO_COLOR", nullptr};
  ScopedEnv term_{"TERM", "xterm-256color"};
  Fd master_, terminal_, pipeRead_, pipeWrite_, devNull_;
};

TEST_F(StylingDecision, OnForATerminal) {
  EXPECT_TRUE(stylingWantedOn(terminal()));
}

TEST_F(StylingDecision, OffWhenOutputIsNoTerminal) {
  EXPECT_FALSE(stylingWantedOn(pipeEnd()));
  EXPECT_FALSE(stylingWantedOn(devNull()));
}

TEST_F(StylingDecision, NoColorTurnsItOffWhateverItsValue) {
  for (const char* value : {"", "1", "0", "false"}) {
    ScopedEnv noColor("NO_COLOR", value);
    EXPECT_FALSE(stylingWantedOn(terminal())) << "NO_COLOR=" << value;
  }
}

TEST_F(StylingDecision, OnlyTheExactTermDumbTurnsItOff) {
  struct Case {
    const char* term;  // nullptr: unset
    bool want;
  };
  const Case kCases[] = {
      {"dumb", false}, {nullptr, true}, {"", true},
      {"Dumb", true},  {"dumb ", true}, {"dumb-emacs", true},
  };
  for (const Case& c : kCases) {
    ScopedEnv term("TERM", c.term);
    EXPECT_EQ(stylingWantedOn(terminal()), c.want)
        << "TERM=" << (c.term ? c.term : "(unset)");
  }
}

TEST(WriteStyled, WrapsThePieceWhenOn) {
  struct Case {
    bool on;
    std::string piece;
    std::string want;
  };
  const Case kCases[] = {
      {true, "Weather:", "\x1b[37;1mWeather:\x1b[0m"},
      {false, "Weather:", "Weather:"},
      // The line end stays inside; the reset follows it.
      {true, "03/07/2024 09:05\n", "\x1b[37;1m03/07/2024 09:05\n\x1b[0m"},
      {false, "03/07/2024 09:05\n", "03/07/2024 09:05\n"},
      {true, std::string("a\0b", 3), std::string("\x1b[37;1ma\0b\x1b[0m", 14)},
  };
  for (const Case& c : kCases) {
    std::ostringstream out;
    writeStyled(out, c.on, c.piece);
    EXPECT_EQ(out.str(), c.want) << c.piece;
  }
}

}  // namespace
}  // namespace report
