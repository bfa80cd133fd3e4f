// The seven-line weather report.
#pragma once

#include <ctime>
#include <ostream>

#include "weather/weather_api.h"

namespace report {

/// Writes the report of record to out, labels styled when styled is true,
/// dated now in the local zone. A record without conditions gets its date
/// line and the line "No weather data in the reply." only.
void printWeather(std::ostream& out, const weather::WeatherAPI& record,
                  bool styled, std::time_t now);

}  // namespace report
