// Tests of the turns runs take in a shared directory, and of their bound.
// SPDX-License-Identifier: MIT
#include "app/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/test_directory.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kWaitingLine =
    "waiting for another run in this directory\n";
// The seconds are written out here, so a changed kDirectoryWait fails these tests until this text
// is changed too.
constexpr std::string_view kBusy =
    "directory is busy: waited 5 seconds for another run in it";

// Another run's hold on the directory: a lock of its own open file, as
// flock locks belong to open files, not to processes.
class OtherRun {
 public:
  // This flock has no LOCK_NB and no deadline: a test that still holds the directory itself would
  // hang here, so earlier locks must be gone first.
  OtherRun() : fd_(::open(".", O_RDONLY | O_DIRECTORY)) {
    ::flock(fd_.get(), LOCK_EX);
  }
  // The thread uses fd_ through this, so it is joined before the members go; destroying a joinable
  // std::thread would also end the process.
  ~OtherRun() {
    if (letGo_.joinable()) letGo_.join();
  }
  // Closing the only descriptor of the open file drops its flock. Call it once per object:
  // assigning over a joinable thread terminates.
  void letGoAfter(milliseconds delay) {
    letGo_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      fd_.closeNow();
    });
  }

 private:
  util::Descriptor fd_;
  std::thread letGo_;
};

// User plus system time of the calling thread alone, which is the thread that lock() waits on.
double threadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class DirectoryLock : public ::testing::Test {
 protected:
  TestDirectory dir_;
  // Declared before turns_, which keeps a reference to it.
  std::ostringstream err_;
  DirectoryTurns turns_{err_};
};

TEST_F(DirectoryLock, AFreeDirectoryIsLockedAtOnce) {
  const Result<util::Descriptor> lock = turns_.lock();
  EXPECT_FALSE(lock.error);
  EXPECT_GE(lock.value.get(), 0);
  // Held: another open file of the directory cannot have it meanwhile.
  const util::Descriptor other(::open(".", O_RDONLY | O_DIRECTORY));
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DirectoryLock, AShortTurnOfAnotherRunIsWaitedForWithoutAWord) {
  OtherRun other;
  other.letGoAfter(milliseconds(300));
  const Clock::time_point start = Clock::now();
  const Result<util::Descriptor> lock = turns_.lock();
  EXPECT_FALSE(lock.error);
  EXPECT_GE(lock.value.get(), 0);
  // The 300 ms start running before start is read, so the measured wait may fall slightly short of
  // 0.3.
  EXPECT_GE(secondsSince(start), 0.29);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DirectoryLock, AWaitOfMoreThanASecondIsToldOnce) {
  OtherRun other;
  // Between the two bounds: the silent wait ends at 1 s, the line is written, and the second wait
  // gets the lock about 0.5 s later.
  other.letGoAfter(milliseconds(1500));
  const Result<util::Descriptor> lock = turns_.lock();
  EXPECT_FALSE(lock.error);
  EXPECT_GE(lock.value.get(), 0);
  EXPECT_EQ(err_.str(), kWaitingLine);
}

TEST_F(DirectoryLock, ALockNeverLetGoEndsTheWaitAtTheBoundAsleep) {
  const OtherRun other;
  const Clock::time_point start = Clock::now();
  const double cpuBefore = threadCpuSeconds();
  const Result<util::Descriptor> lock = turns_.lock();
  const double cpu = threadCpuSeconds() - cpuBefore;
  const double waited = secondsSince(start);
  ASSERT_TRUE(lock.error);
  EXPECT_EQ(lock.error->text, kBusy);
  EXPECT_LT(lock.value.get(), 0);
  EXPECT_EQ(err_.str(), kWaitingLine);
  // The silent second and the remaining four add up to the bound; the extra second above allows
  // for a slow machine.
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 5.0 + 1.0);
  // Asleep in the kernel, not polling.
  EXPECT_LT(cpu, 0.05);
}

TEST_F(DirectoryLock, TheBoundHoldsForAllTheWaitsOfARun) {
  {
    // Uses about 3 of the 5 seconds. The block then releases first, so that stuck can take the
    // lock.
    OtherRun other;
    other.letGoAfter(milliseconds(3000));
    const Result<util::Descriptor> first = turns_.lock();
    ASSERT_FALSE(first.error);
  }
  const OtherRun stuck;
  const Clock::time_point start = Clock::now();
  const Result<util::Descriptor> second = turns_.lock();
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->text, kBusy);
  // What was left of the five seconds.
  EXPECT_LT(secondsSince(start), 2.0 + 1.0);
  // The first call already set told_, so the second goes straight to the remaining wait without
  // repeating the line.
  EXPECT_EQ(err_.str(), kWaitingLine);
}

TEST_F(DirectoryLock, ASpentWaitFailsAtOnce) {
  {
    // Spends the whole wait, leaving later calls only the non-blocking attempt that lock() makes
    // before it looks at waited_.
    const OtherRun stuck;
    ASSERT_TRUE(turns_.lock().error);
  }
  // Free now, and taken at once without waiting.
  EXPECT_FALSE(turns_.lock().error);
  // The lock taken just above belonged to a temporary and is already released.
  const OtherRun stuck;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(turns_.lock().error);
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(DirectoryLock, ATakenNameIsTriedAgainForTwoSecondsAtMost) {
  const Clock::time_point start = Clock::now();
  int pauses = 0;
  while (turns_.pauseBeforeRetry()) ++pauses;
  // Pauses of at least 10 ms allow about 200 in two seconds; the low figure tolerates long sleeps.
  EXPECT_GT(pauses, 10);
  const double waited = secondsSince(start);
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 3.0);
  // The time already spent is kept, so a further call refuses without sleeping.
  EXPECT_FALSE(turns_.pauseBeforeRetry());
}

}  // namespace
}  // namespace app
