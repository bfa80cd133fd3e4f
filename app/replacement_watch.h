// Tells a response file replaced by another run's from one deleted.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "util/descriptor.h"

namespace app {

/// Watches the working directory for files renamed onto the response file's
/// name. Runs that share a directory replace each other's file, and one may
/// remove its own before the other gets to its removal: only the watch can
/// tell that from the file being deleted under the run.
class ReplacementWatch {
 public:
  /// No watch: nothing is ever known to have replaced the file.
  ReplacementWatch() = default;
  /// Starts watching. Create it before temporaryName is renamed onto the
  /// response file's name.
  explicit ReplacementWatch(std::string temporaryName);

  /// Whether, after temporaryName was renamed onto the response file's
  /// name, something else was renamed onto it. False when that cannot be
  /// known (no watch could be set up, or too much happened in the
  /// directory to be kept).
  bool replaced() const;

 private:
  util::Descriptor fd_;
  std::string temporaryName_;
};

}  // namespace app
