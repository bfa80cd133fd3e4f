// The request URL of the current-weather call.
// SPDX-License-Identifier: MIT
#include "app/request_url.h"

#include "util/ascii.h"

namespace app {

// Builds the request address by appending each option, escaped byte by byte in one pass, to fixed
// query text. Escaping works on one value at a time, so the separators that buildRequestUrl adds
// itself stay raw.
std::string percentEncode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Unsigned, since a negative char such as 0xC3 would index the digit table out of range below.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~' || c == ',';
    // Already encoded: the service decodes these as the writer meant.
    const bool typedForTheUrl = c == '+' || (c == '%' && i + 2 < value.size() &&
                                             util::isHexDigit(value[i + 1]) &&
                                             util::isHexDigit(value[i + 2]));
    // Only the '%' itself passes as typed; its two digits follow as unreserved characters. In
    // "%%41" the first '%' becomes %25 and "%41" stays.
    if (unreserved || typedForTheUrl) {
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
  // Added even when the city is empty, giving "q=,uk".
  url += ',';
  url += percentEncode(options.code);
  url += "&units=metric&appid=";
  url += percentEncode(options.api);
  return url;
}

}  // namespace app
