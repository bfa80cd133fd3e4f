// Removes the run's private temporary file when a signal ends the run.
// SPDX-License-Identifier: MIT
// The signals are SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <csignal>

namespace app {

/// Catches SIGINT, SIGTERM and SIGHUP, except those ignored when the program
/// started (a background job keeps ignoring SIGINT). The handler removes the
/// temporary file registered below, then ends the process as the signal
/// would have, so that a shell sees status 130, 143 or 129.
void removeFilesOnSignal();

/// Blocks those three signals in the calling thread for its lifetime (and in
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

/// Registers the run's temporary file at path (copied; it must be shorter
/// than 64 bytes). Call with SignalsHeld.
void registerTemporaryFile(const char* path);

/// The temporary name is gone (renamed or removed). Call with SignalsHeld.
void forgetTemporaryFile();

}  // namespace app
