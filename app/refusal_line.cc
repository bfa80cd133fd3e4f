// The line that says why the service refused a request.
#include "app/refusal_line.h"

#include <optional>

#include "report/value_form.h"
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

}  // namespace

std::string refusalLine(long status, std::string_view reason,
                        std::string_view body, const Redaction& redaction) {
  std::string line = "the service answered " + std::to_string(status);
  if (const std::optional<std::string> message =
          weather::serviceMessage(body)) {
    line += ": " + *message;
  } else if (!reason.empty()) {
    line += ' ';
    line += reason;
  }
  // The key can come back in the service's message; it is hidden before the
  // line is cut to size, so that no part of it shows.
  return cutAtCharacterBoundary(redaction.apply(report::safeText(line)),
                                kMaxLine);
}

}  // namespace app
