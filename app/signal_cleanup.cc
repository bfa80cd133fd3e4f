// Removes the run's files when SIGINT, SIGTERM or SIGHUP ends the run.
// SPDX-License-Identifier: MIT
#include "app/signal_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/response_file.h"

namespace app {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written only while the signals are blocked, read only by the handler.
char temporaryPath[64];
bool hasTemporary = false;
bool hasResponse = false;
dev_t responseDevice = 0;
ino_t responseInode = 0;

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Only async-signal-safe calls: unlink, lstat, sigaction, raise.
void removeAndEnd(int signal) {
  if (hasTemporary) ::unlink(temporaryPath);
  struct stat info {};
  if (hasResponse && ::lstat(kResponseFile, &info) == 0 &&
      info.st_dev == responseDevice && info.st_ino == responseInode)
    ::unlink(kResponseFile);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Delivered once the handler returns and the signal is unblocked again.
  ::raise(signal);
}

}  // namespace

void removeFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = removeAndEnd;
  action.sa_mask = cleanupSignals();
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      ::sigaction(signal, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = cleanupSignals();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void registerFiles(const char* temporary, dev_t device, ino_t inode) {
  const std::size_t length =
      std::min(std::strlen(temporary), sizeof temporaryPath - 1);
  std::memcpy(temporaryPath, temporary, length);
  temporaryPath[length] = '\0';
  hasTemporary = true;
  hasResponse = true;
  responseDevice = device;
  responseInode = inode;
}

void forgetTemporaryFile() {
  hasTemporary = false;
}

void forgetFiles() {
  hasTemporary = false;
  hasResponse = false;
}

}  // namespace app
