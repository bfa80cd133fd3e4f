// Failures as values: one line of text, and a result that always has a value.
// SPDX-License-Identifier: MIT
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

}  // namespace app
