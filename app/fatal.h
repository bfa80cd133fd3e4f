// Fatal log lines: a time-stamped line on standard error, then exit 1.
// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace app {

/// Flushes standard output, writes "YYYY/MM/DD HH:MM:SS message" (local
/// time) and a line end unless message has one to standard error, and ends
/// the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace app
