// Standard output and standard error as streams over their descriptors.
// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>

namespace app {

/// Makes sure descriptors 0, 1 and 2 are open, so that no file the run
/// opens can take their place (a closed standard output would otherwise
/// become weather.json). A closed standard output counts as failed.
void guardStandardDescriptors();

/// Buffered stream over descriptor 1. Its first failed write is remembered.
std::ostream& standardOutput();

/// Stream over descriptor 2 that writes each line as soon as it ends.
std::ostream& standardError();

/// Flushes standard output; returns the errno of its first failed write,
/// or 0 when everything written reached it.
int flushStandardOutput();

}  // namespace app
