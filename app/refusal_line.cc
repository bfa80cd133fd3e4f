// The line that says why the service refused a request.
// SPDX-License-Identifier: MIT
#include "app/refusal_line.h"

#include <optional>

#include "weather/service_message.h"

namespace app {
namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string refusalLine(long status, std::string_view reason,
                        std::string_view body, const Redaction& redaction) {
  std::string line = "the service answered " + std::to_string(status);
  const std::optional<std::string> message = weather::serviceMessage(body);
  std::string_view words;  // from outside
  if (message && !isBlank(*message)) {
    line += ": ";
    words = *message;
  } else if (!isBlank(reason)) {
    line += ' ';
    words = reason;
  }
  return line + redaction.shown(words, kMaxFailureLine - line.size());
}

}  // namespace app
