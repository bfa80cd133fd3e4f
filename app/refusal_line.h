// The line that says why the service refused a request.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/redaction.h"

namespace app {

/// The most bytes a line that says why a request failed may take.
inline constexpr std::size_t kMaxFailureLine = 300;

/// "the service answered STATUS", then ": " and the service's own message
/// when body is a JSON object with a "message" text that is not blank, else
/// a space and the status line's reason phrase, if it is not blank. The
/// message or reason is shown as Redaction::shown shows outside text (made
/// safe, secrets hidden); the program's own words and the status never
/// change. The line is cut to at most kMaxFailureLine bytes, as
/// Redaction::shown cuts.
std::string refusalLine(long status, std::string_view reason,
                        std::string_view body, const Redaction& redaction);

}  // namespace app
