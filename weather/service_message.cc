// The service's own reason in a refusal's body.
// SPDX-License-Identifier: MIT
#include "weather/service_message.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace weather {
namespace {

constexpr std::size_t kLargestRefusal = 64 << 10;

}  // namespace

std::optional<std::string> serviceMessage(std::string_view body) {
  // The service's refusals are a line of JSON; a larger body is not one of
  // them, and its whole tree could cost many times its size.
  if (body.size() > kLargestRefusal) return std::nullopt;
  boost::system::error_code error;
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;  // the caller makes the text safe
  const boost::json::value reply = boost::json::parse(body, error, {}, options);
  if (error || !reply.is_object()) return std::nullopt;
  const boost::json::value* message = reply.get_object().if_contains("message");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  return std::string(message->get_string());
}

}  // namespace weather
