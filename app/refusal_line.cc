// The line that says why the service refused a request.
// SPDX-License-Identifier: MIT
#include "app/refusal_line.h"

#include <optional>

#include "weather/service_message.h"

namespace app {
namespace {

constexpr std::size_t kMaxLine = 300;

/// line cut to at most size bytes, never inside a UTF-8 sequence.
std::string cutAtCharacterBoundary(std::string line, std::size_t size) {
  if (line.size() <= size) return line;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  line.resize(end);
  return line;
}

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string refusalLine(long status, std::string_view reason,
                        std::string_view body, const Redaction& redaction) {
  std::string line = "the service answered " + std::to_string(status);
  const std::optional<std::string> message = weather::serviceMessage(body);
  std::string words;  // from outside, as shown
  if (message && !isBlank(*message)) {
    line += ": ";
    words = redaction.shown(*message);
  } else if (!isBlank(reason)) {
    line += ' ';
    words = redaction.shown(reason);
  }
  const std::size_t wordsAt = line.size();
  line += words;
  // The key is hidden before the line is cut to size, so that no part of it
  // shows. A cut through a longer word can leave a short key standing whole
  // at the end: what the cut leaves of the outside words is hidden again.
  std::string cut = cutAtCharacterBoundary(line, kMaxLine);
  if (cut.size() == line.size() || cut.size() <= wordsAt) return cut;
  words = redaction.hide(cut.substr(wordsAt));
  cut.resize(wordsAt);
  return cutAtCharacterBoundary(std::move(cut) + words, kMaxLine);
}

}  // namespace app
