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
  std::string note{};  // a second line that a fatal line may need, or empty
};

/// A value together with the failure that came with it, if any. The value is
/// always there (a failed load still hands back its all-zero record).
template <class T>
struct Result {
  T value{};
  std::optional<Error> error;
};

/// "op path: reason", the reason being errnum's description in lower case
/// ("open weather.json: permission denied").
Error systemError(std::string_view op, std::string_view path, int errnum);

/// errno's description of errnum in lower case ("no space left on device").
std::string errorText(int errnum);

/// Flushes standard output, writes "YYYY/MM/DD HH:MM:SS message" (local
/// time) and a line end unless message has one to standard error, and ends
/// the process with status 1.
[[noreturn]] void fatal(std::string_view message);

/// fatal() with the error's text, its note (if any) on a line of its own
/// after the fatal line.
[[noreturn]] void fatal(const Error& error);

}  // namespace app
