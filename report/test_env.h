// Test helpers that change the environment for one scope and put it back.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace report {

/// Sets (value given) or unsets (nullptr) the environment variable name for
/// the object's lifetime; the destructor restores the earlier state.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }

 private:
  void set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

/// Sets TZ to value (nullptr unsets it) and calls tzset; on leaving the
/// scope TZ is restored and tzset called again, so later tests see the old
/// zone.
class ScopedZone {
 public:
  explicit ScopedZone(const char* value) : tz_("TZ", value) { tzset(); }

 private:
  struct TzsetOnExit {
    ~TzsetOnExit() { tzset(); }
  };
  TzsetOnExit tzsetOnExit_;  // destroyed last, after tz_ has restored TZ
  ScopedEnv tz_;
};

}  // namespace report
