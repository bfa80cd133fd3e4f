// Taking turns with other runs in the working directory, within a bound.
// SPDX-License-Identifier: MIT
#include "app/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Where the directory cannot be locked, a taken name is tried again for
// this long: a live run holds weather.json for milliseconds.
constexpr std::chrono::seconds kTakenNameWait{2};
constexpr std::chrono::milliseconds kRetryPause{10};

// Once the deadline has passed, the timer rings this often, so that a ring
// that came just before flock went to sleep cannot leave it asleep for good.
constexpr std::chrono::milliseconds kRingAgain{10};

void interruptWait(int) {}

timespec toTimespec(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
  timespec t{};
  t.tv_sec = static_cast<std::time_t>(seconds.count());
  t.tv_nsec = static_cast<long>(nanoseconds.count());
  return t;
}

// A timer that interrupts a blocking call of this thread (EINTR) at a
// deadline, by a real-time signal of its own caught while it lasts. A
// signal, not a second thread: the wait stays one system call asleep.
class WaitTimer {
 public:
  explicit WaitTimer(Clock::duration limit) {
    struct sigaction action = {};
    action.sa_handler = interruptWait;  // no SA_RESTART: flock gives EINTR
    sigemptyset(&action.sa_mask);
    if (::sigaction(kSignal(), &action, &previous_) != 0) return;
    caught_ = true;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &set, &mask_);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kSignal();
    event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id in glibc 2.38
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    created_ = armed_ = true;
    itimerspec when{};
    when.it_value = toTimespec(limit);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
      when.it_value.tv_nsec = 1;  // zero would disarm it
    when.it_interval = toTimespec(kRingAgain);
    if (::timer_settime(timer_, 0, &when, nullptr) != 0) armed_ = false;
  }
  ~WaitTimer() {
    // Deleted before the handler goes: no ring can find the default action.
    if (created_) ::timer_delete(timer_);
    if (!caught_) return;
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    ::sigaction(kSignal(), &previous_, nullptr);
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

  bool armed() const { return armed_; }

 private:
  static int kSignal() { return SIGRTMIN; }

  struct sigaction previous_ = {};
  sigset_t mask_{};
  timer_t timer_{};
  bool caught_ = false;
  bool created_ = false;
  bool armed_ = false;
};

}  // namespace

int DirectoryTurns::lockWithin(int fd, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const WaitTimer timer(limit);
  for (;;) {
    // Without a timer (none left to the process), the wait polls instead.
    if (::flock(fd, timer.armed() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return 0;
    const int errnum = errno;
    if (errnum != EINTR && (timer.armed() || errnum != EWOULDBLOCK))
      return errnum;
    if (Clock::now() >= deadline) return EWOULDBLOCK;
    if (!timer.armed()) std::this_thread::sleep_for(kRetryPause);
  }
}

void DirectoryTurns::waited(Clock::time_point since) {
  waited_ += Clock::now() - since;
}

Result<util::Descriptor> DirectoryTurns::lock() {
  util::Descriptor directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return {};
  if (::flock(directory.get(), LOCK_EX | LOCK_NB) == 0)
    return {std::move(directory), std::nullopt};
  if (errno != EWOULDBLOCK) return {};

  const Clock::time_point start = Clock::now();
  int errnum = EWOULDBLOCK;
  if (!told_ && waited_ < kWaitTold) {
    errnum = lockWithin(directory.get(), kWaitTold - waited_);
    waited(start);
  }
  if (errnum == EWOULDBLOCK && waited_ < kDirectoryWait) {
    if (!told_) {
      err_ << "waiting for another run in this directory\n";
      told_ = true;
    }
    const Clock::time_point rest = Clock::now();
    errnum = lockWithin(directory.get(), kDirectoryWait - waited_);
    waited(rest);
  }
  if (errnum == 0) return {std::move(directory), std::nullopt};
  if (errnum != EWOULDBLOCK) return {};  // the lock went away: go on without
  return {util::Descriptor(), Error{"directory is busy: waited " +
                                    std::to_string(kDirectoryWait.count()) +
                                    " seconds for another run in it"}};
}

bool DirectoryTurns::pauseBeforeRetry() {
  if (retried_ >= kTakenNameWait || waited_ >= kDirectoryWait) return false;
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(kRetryPause);
  const Clock::duration slept = Clock::now() - start;
  retried_ += slept;
  waited_ += slept;
  return true;
}

}  // namespace app
