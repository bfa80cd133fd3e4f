// Removes the run's private file when a signal ends the run.
// SPDX-License-Identifier: MIT
// The signals are every catchable one whose default action ends the process.
#include "app/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace app {
namespace {

constexpr int kSignals[] = {
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU,   SIGVTALRM, SIGPROF, SIGPWR,  SIGPOLL, SIGTRAP,
#ifdef SIGSTKFLT  // not on every architecture
    SIGSTKFLT,
#endif
};

// Written only while the signals are blocked, read only by the handler.
char temporaryPath[64];
volatile std::sig_atomic_t hasTemporary = 0;

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Only async-signal-safe calls: unlink, sigaction, raise. weather.json
// itself is the run's only while the signals are blocked, so the handler
// never meets it.
void removeAndEnd(int signal) {
  if (hasTemporary != 0) ::unlink(temporaryPath);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Delivered once the handler returns and the signal is unblocked again.
  ::raise(signal);
}

}  // namespace

void removeFilesOnSignal() {
  struct sigaction action = {};
  action.sa_handler = removeAndEnd;
  action.sa_mask = cleanupSignals();
  for (const int signal : kSignals) {
    struct sigaction current = {};
    if (::sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN)
      ::sigaction(signal, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = cleanupSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void registerTemporaryFile(const char* path) {
  const std::size_t length =
      std::min(std::strlen(path), sizeof temporaryPath - 1);
  std::memcpy(temporaryPath, path, length);
  temporaryPath[length] = '\0';
  hasTemporary = 1;
}

void forgetTemporaryFile() {
  hasTemporary = 0;
}

}  // namespace app
