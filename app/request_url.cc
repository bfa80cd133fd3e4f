// The request URL of the current-weather call.
// SPDX-License-Identifier: MIT
#include "app/request_url.h"

#include "util/ascii.h"

namespace app {

std::string percentEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~' || c == ',';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += util::kUpperHexDigits[byte >> 4];
      out += util::kUpperHexDigits[byte & 0xf];
    }
  }
  return out;
}

std::string buildRequestUrl(const Options& options) {
  std::string url = "https://api.openweathermap.org/data/2.5/weather?q=";
  url += percentEncode(options.city);
  url += ',';
  url += percentEncode(options.code);
  url += "&units=metric&appid=";
  url += percentEncode(options.api);
  return url;
}

}  // namespace app
