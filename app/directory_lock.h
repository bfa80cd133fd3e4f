// Taking turns with other runs in the working directory, within a bound.
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <ostream>

#include "app/error.h"
#include "util/descriptor.h"

namespace app {

/// How long one run may wait for its directory in all, however many of its
/// steps wait. A live run holds the lock for milliseconds; a lock held
/// longer belongs to a run that was stopped, or to another program.
inline constexpr std::chrono::seconds kDirectoryWait{5};

/// After this much waiting the run says why it waits.
inline constexpr std::chrono::seconds kWaitTold{1};

/// The working directory's lock, one step at a time, and the wait the run
/// has left. Runs that share the directory lock it (flock) for each step
/// with weather.json.
class DirectoryTurns {
 public:
  /// err gets the line saying that the run waits.
  explicit DirectoryTurns(std::ostream& err) : err_(err) {}

  /// Locks the working directory for the lifetime of the descriptor given
  /// back, waiting in the kernel while another process holds it, for what
  /// is left of kDirectoryWait. After kWaitTold of waiting, writes "waiting
  /// for another run in this directory" to err, once. At the deadline gives
  /// the error "directory is busy: waited 5 seconds for another run in it".
  /// Where the directory cannot be locked at all (some network file
  /// systems, a directory that cannot be opened), gives no descriptor (-1):
  /// the step then goes on without the lock.
  Result<util::Descriptor> lock();

  /// Where the directory cannot be locked: waits a little before a taken
  /// name is tried again. Returns false, at once, when the name has been
  /// tried for as long as a live run may hold it, or the wait is spent.
  bool pauseBeforeRetry();

 private:
  // Waits, from now, up to limit; returns the errno of a failed flock, or
  // EWOULDBLOCK at the limit.
  int lockWithin(int fd, std::chrono::steady_clock::duration limit);
  void waited(std::chrono::steady_clock::time_point since);

  std::ostream& err_;
  std::chrono::steady_clock::duration waited_{};
  std::chrono::steady_clock::duration retried_{};
  bool told_ = false;
};

}  // namespace app
