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

// A value written for the raw URL keeps its meaning; anything else that
// would break or change the request is encoded.
TEST(RequestUrl, EncodesWhatWouldBreakTheRequest) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"New York", "New%20York"},
      {"S\xC3\xA3o Paulo", "S%C3%A3o%20Paulo"},
      {"Springfield,IL", "Springfield,IL"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      // As typed for the raw URL: '+' and %XX in either letter case.
      {"New+York", "New+York"},
      {"New%20York", "New%20York"},
      {"S%c3%a3o+Paulo", "S%c3%a3o+Paulo"},
      {"%2B%2b%00", "%2B%2b%00"},
      // A '%' without two hex digits after it is a '%' of the value.
      {"100%", "100%25"},
      {"%", "%25"},
      {"%2", "%252"},
      {"%G0 %0G", "%25G0%20%250G"},
      {"%%41", "%25%41"},
      {"1+1=2%", "1+1%3D2%25"},
      {"#frag", "%23frag"},
      {"a&appid=x", "a%26appid%3Dx"},
      {"tab\there", "tab%09here"},
      {"nl\nx\x7f", "nl%0Ax%7F"},
      {"/?:@;", "%2F%3F%3A%40%3B"},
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
