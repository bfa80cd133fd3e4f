// Removes the run's files when SIGINT, SIGTERM or SIGHUP ends the run.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <csignal>

namespace app {

/// Catches SIGINT, SIGTERM and SIGHUP, except those ignored when the program
/// started (a background job keeps ignoring SIGINT). The handler removes the
/// files registered below, then ends the process as the signal would have,
/// so that a shell sees status 130, 143 or 129.
void removeFilesOnSignal();

/// Blocks those three signals for its lifetime, so that a file and its
/// registration come and go together.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// Registers a file of the run's own: the temporary file at path (copied;
/// it must be shorter than 64 bytes) and, under the response file's name,
/// the file with this device and inode. Call with SignalsHeld.
void registerFiles(const char* temporaryPath, dev_t device, ino_t inode);

/// The temporary name is gone (renamed or removed). Call with SignalsHeld.
void forgetTemporaryFile();

/// Nothing is left to remove. Call with SignalsHeld.
void forgetFiles();

}  // namespace app
