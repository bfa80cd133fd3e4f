// Tests of the request URL and its percent-encoding.
// SPDX-License-Identifier: MIT
#include "app/request_url.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(RequestUrl, PutsTheOptionsIntoTheQuery) {
  EXPECT_EQ(buildRequestUrl({"Paris", "fr", "K"}),
            "https://api.openweathermap.org/data/2.5/"
            "weather?q=Paris,fr&units=metric&appid=K");
  EXPECT_EQ(buildRequestUrl({"", "uk", "none"}),
            "https://api.openweathermap.org/data/2.5/"
            "weather?q=,uk&units=metric&appid=none");
}

TEST(RequestUrl, EncodesEverythingButUnreservedBytesAndCommas) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"New York", "New%20York"},
      {"S\xC3\xA3o Paulo", "S%C3%A3o%20Paulo"},
      {"Springfield,IL", "Springfield,IL"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"#frag", "%23frag"},
      {"a&appid=x", "a%26appid%3Dx"},
      {"1+1=2%", "1%2B1%3D2%25"},
      {"tab\there", "tab%09here"},
      {"nl\nx\x7f", "nl%0Ax%7F"},
      {"/?:@", "%2F%3F%3A%40"},
      {std::string_view("\0z", 2), "%00z"},
      {"\xff", "%FF"},
  };
  for (const Case& c : kCases) EXPECT_EQ(percentEncode(c.in), c.want) << c.in;
}

TEST(RequestUrl, AValueCannotCutOffTheKey) {
  EXPECT_EQ(
      buildRequestUrl({"Oslo#x", "no&units=imperial", "K#1"}),
      "https://api.openweathermap.org/data/2.5/"
      "weather?q=Oslo%23x,no%26units%3Dimperial&units=metric&appid=K%231");
}

}  // namespace
}  // namespace app
