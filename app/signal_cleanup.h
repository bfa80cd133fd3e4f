// Removes the run's private file when a signal ends the run.
// SPDX-License-Identifier: MIT
// The signals are every catchable one whose default action ends the process.
#pragma once

#include <csignal>

namespace app {

/// Catches every signal that would end the process (INT, TERM, HUP, QUIT,
/// ALRM, USR1, USR2, XCPU, VTALRM, PROF, PWR, POLL, STKFLT, TRAP), except
/// those ignored when the program started (a background job keeps ignoring
/// SIGINT). The handler removes the private file registered below, then
/// ends the process as the signal would have, so that a shell sees 128
/// plus the signal's number. Faults (SEGV, BUS, FPE, ILL, ABRT) are left
/// alone: the process cannot go on from them.
void removeFilesOnSignal();

/// Blocks those signals in the calling thread for its lifetime (and in
/// threads it starts meanwhile), so that a file and its registration come
/// and go together, and so that the step which holds weather.json is never
/// cut short: a signal that comes meanwhile is delivered once it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// Registers the run's private file at path (copied; it must be shorter
/// than 64 bytes). Call with SignalsHeld.
void registerTemporaryFile(const char* path);

/// The private name is gone (renamed or removed). Call with SignalsHeld.
void forgetTemporaryFile();

}  // namespace app
