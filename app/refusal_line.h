// The line that says why the service refused a request.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "app/redaction.h"

namespace app {

/// "the service answered STATUS", then ": " and the service's own message
/// when body is a JSON object with a "message" text, else a space and the
/// status line's reason phrase, if any. Control characters become U+FFFD,
/// secrets are hidden, and the line is cut to at most 300 bytes, never
/// inside a UTF-8 sequence.
std::string refusalLine(long status, std::string_view reason,
                        std::string_view body, const Redaction& redaction);

}  // namespace app
