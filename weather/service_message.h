// The service's own reason in a refusal's body.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weather {

/// The "message" text of a reply body that is one JSON object, as the
/// service sends with a refusal ({"cod":"404","message":"city not found"});
/// nullopt for any other body (an HTML error page, a non-text message, or
/// one larger than 64 KiB). The text is as the body holds it, escapes
/// resolved: it may hold control characters and ill-formed UTF-8.
std::optional<std::string> serviceMessage(std::string_view body);

}  // namespace weather
