// The response file: weather.json in the working directory.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "app/error.h"
#include "weather/weather_api.h"

namespace app {

inline constexpr const char* kResponseFile = "weather.json";

/// Creates or truncates kResponseFile (mode 0666 less the umask, never
/// through a symbolic link), writes contents and closes it. Returns only on
/// success: a failure is fatal ("failed creating file: ...",
/// "failed writing to file: ...").
void createFile(std::string_view contents);

/// Opens path (never through a symbolic link) and decodes it into a fresh
/// record. An open failure is written to out as one line and given back with
/// the all-zero record; a decoding failure is not an error.
Result<weather::WeatherAPI> loadJson(const std::string& path,
                                     std::ostream& out);

/// Removes path. Returns only on success: a failure is fatal, its message the
/// error's text alone.
void removeFile(const std::string& path);

}  // namespace app
