// The weather record: one reply of the current-weather call, decoded.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace weather {

struct Coord {
  double Lon = 0;
  double Lat = 0;
};

/// One weather condition; the first of the list is the one reported.
struct Weather {
  std::int64_t ID = 0;
  std::string Main;  // the condition group, such as Clouds
  std::string Description;
  std::string Icon;
};

/// Temperatures in degrees Celsius, since the request asks for metric units.
struct Main {
  double Temp = 0;
  double Feels_like = 0;
  double Temp_min = 0;
  double Temp_max = 0;
  double Pressure = 0;
  double Humidity = 0;
};

struct Wind {
  double Speed = 0;
  double Deg = 0;
  double Gust = 0;
};

struct Rain {
  double T1h = 0;
};

struct Cloud {
  std::int64_t All = 0;
};

struct Sys {
  std::int64_t Types = 0;
  std::int64_t Id = 0;
  std::string Country;
  std::int64_t Sunrise = 0;  // seconds since 1970-01-01 00:00:00 UTC
  std::int64_t Sunset = 0;
};

/// A fresh record is all zero: numbers 0, texts empty, no conditions.
struct WeatherAPI {
  weather::Coord Coord;
  std::vector<weather::Weather> Weather;
  std::string Base;
  weather::Main Main;
  std::int64_t Visability = 0;
  weather::Wind Wind;
  weather::Rain Rain;
  weather::Cloud Clouds;
  std::int64_t DT = 0;
  weather::Sys Sys;
  std::int64_t TimeZone = 0;
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t COD = 0;
};

}  // namespace weather
