// Failures as values and the fatal log line that ends the process.
// SPDX-License-Identifier: MIT
// An error is one line of text; a result always carries a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

/// A failure, described in one line without a line end.
struct Error {
  std::string text;
};

/// A value together with the failure that came with it, if any. The value is
/// always there (a failed load still hands back its all-zero record).
template <class T>
struct Result {
  T value{};
  std::optional<Error> error;
};

/// "op path: reason", the reason being errno's description in lower case
/// ("open weather.json: permission denied"). Call right after the failing
/// call, while errno is fresh.
Error systemError(std::string_view op, std::string_view path);

/// errno's description of errnum in lower case ("no space left on device").
std::string errorText(int errnum);

/// Flushes standard output, writes "YYYY/MM/DD HH:MM:SS message" (local
/// time) and a line end unless message has one to standard error, and ends
/// the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace app
