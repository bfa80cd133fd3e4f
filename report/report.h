// The seven-line weather report.
// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <ostream>

#include "weather/weather_api.h"

namespace report {

/// Writes the seven-line report of record to out: the date line (now, in the
/// local zone), the banner, the place, the first condition with its symbol,
/// the temperatures, and sunrise and sunset. Labels are styled when styled is
/// true; texts from the reply pass through util::safeText. A record without
/// conditions gets its date line and the line "No weather data in the
/// reply." only.
void printWeather(std::ostream& out, const weather::WeatherAPI& record,
                  bool styled, std::time_t now);

}  // namespace report
