// The request URL of the current-weather call.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "app/options.h"

namespace app {

/// https://api.openweathermap.org/data/2.5/weather?q=CITY,CODE&units=metric
/// &appid=KEY, each value percent-encoded (see percentEncode).
std::string buildRequestUrl(const Options& options);

/// value as a query value that means what it was written to mean: A-Z a-z
/// 0-9 - . _ ~ and ',' as they are; '+' and a '%' followed by two hex digits
/// also as typed, the forms a value written for the raw URL already uses
/// (New+York, New%20York); every other byte as %XX (upper-case hex), so that
/// no value can end the query, start a fragment or add a key of its own.
std::string percentEncode(std::string_view value);

}  // namespace app
