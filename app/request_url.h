// The request URL of the current-weather call.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "app/options.h"

namespace app {

/// https://api.openweathermap.org/data/2.5/weather?q=CITY,CODE&units=metric
/// &appid=KEY, each value percent-encoded (a comma inside a value stays).
std::string buildRequestUrl(const Options& options);

/// Every byte other than A-Z a-z 0-9 - . _ ~ and ',' as %XX (upper-case hex).
std::string percentEncode(std::string_view value);

}  // namespace app
