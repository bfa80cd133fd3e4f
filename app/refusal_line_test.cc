// Tests of the line that says why the service refused.
// SPDX-License-Identifier: MIT
#include "app/refusal_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// The service's real body for a bad key.
constexpr std::string_view kInvalidKey =
    R"({"cod":401, "message": "Invalid API key. Please see )"
    R"(https://openweathermap.org/faq#error401 for more info."})";

TEST(RefusalLine, NamesTheStatusAndTheServicesReason) {
  struct Case {
    long status;
    std::string_view reason, body, want;
  };
  const Case kCases[] = {
      {404, "Not Found", R"({"cod":"404","message":"city not found"})",
       "the service answered 404: city not found"},
      {500, "Internal Server Error", "<html>oops</html>",
       "the service answered 500 Internal Server Error"},
      {503, "", "", "the service answered 503"},
      {503, " \t", "", "the service answered 503"},
      {404, "Not Found", R"({"message":null})",
       "the service answered 404 Not Found"},
      {404, "Not Found", R"(["message"])",
       "the service answered 404 Not Found"},
      // An empty or blank message says nothing: the reason phrase does.
      {401, "Unauthorized", R"({"cod":401,"message":""})",
       "the service answered 401 Unauthorized"},
      {401, "Unauthorized", R"({"message":" \t\n\r "})",
       "the service answered 401 Unauthorized"},
      {401, "", R"({"message":""})", "the service answered 401"},
      {401, "Unauthorized", R"({"message":"key SECRET is bad"})",
       "the service answered 401: key *** is bad"},
      {404, "", R"({"message":"a\nb\u001bc\u0085"})",
       "the service answered 404: a\uFFFDb\uFFFDc\uFFFD"},
      // Ill-formed bytes in the message are shown safe, not dropped.
      {404, "Not Found", "{\"message\":\"bad \xff\xc2 city\"}",
       "the service answered 404: bad \uFFFD\uFFFD city"},
  };
  Redaction redaction;
  redaction.addSecret("SECRET");
  for (const Case& c : kCases)
    EXPECT_EQ(refusalLine(c.status, c.reason, c.body, redaction), c.want)
        << c.body;
}

TEST(RefusalLine, MakesTheReasonPhraseSafe) {
  struct Case {
    std::string_view reason, want;
  };
  const Case kCases[] = {
      // A raw 0x9B is a CSI on 8-bit terminals; 0xFF is no UTF-8 at all.
      {"A\x9b"
       "31mRED\xff",
       "A\uFFFD31mRED\uFFFD"},
      {"A\u009b31mRED", "A\uFFFD31mRED"},  // the C1 control in UTF-8
      {"Bad\x1b[2J\x7f", "Bad\uFFFD[2J\uFFFD"},
      {"\xe0\x80\xaf overlong \xed\xa0\x80 surrogate",
       "\uFFFD\uFFFD\uFFFD overlong \uFFFD\uFFFD\uFFFD surrogate"},
      {"Unauthorized K3Ys3cr3t\x01", "Unauthorized ***"},
      {"Unauthorized K3Ys3cr3t\uFFFD", "Unauthorized ***"},
      {"Caf\u00e9 \u2601\uFE0F", "Caf\u00e9 \u2601\uFE0F"},
  };
  Redaction redaction;
  redaction.addSecret("K3Ys3cr3t\x01");
  for (const Case& c : kCases)
    EXPECT_EQ(refusalLine(503, c.reason, "", redaction),
              "the service answered 503 " + std::string(c.want))
        << c.reason;
}

// A short key is hidden only in the service's words, and only where it
// stands whole: the program's "401" and the service's "error401" stay.
TEST(RefusalLine, AShortKeyLeavesTheLineReadable) {
  struct Case {
    std::string_view key, body, want;
  };
  const std::string invalid =
      "the service answered 401: Invalid API key. Please see "
      "https://openweathermap.org/faq#error401 for more info.";
  const Case kCases[] = {
      {"4", kInvalidKey, invalid},
      {"401", kInvalidKey, invalid},
      {"e", kInvalidKey, invalid},
      {"o", kInvalidKey, invalid},
      {"1", kInvalidKey, invalid},
      {"API", kInvalidKey,
       "the service answered 401: Invalid *** key. Please see "
       "https://openweathermap.org/faq#error401 for more info."},
      {"k", R"({"message":"bad key k, k!"})",
       "the service answered 401: bad key ***, ***!"},
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    EXPECT_EQ(refusalLine(401, "Unauthorized", c.body, redaction), c.want)
        << c.key;
  }
}

TEST(RefusalLine, HidesAKeyEveryTimeItOccursInARow) {
  Redaction redaction;
  redaction.addSecret("0123456789abcdef");
  const std::string key = "0123456789abcdef";
  const std::string body =
      R"({"message":"keys )" + key + key + key + " " + key + R"(."})";
  EXPECT_EQ(refusalLine(401, "", body, redaction),
            "the service answered 401: keys ********* ***.");
}

TEST(RefusalLine, IsCutTo300BytesBetweenCharacters) {
  const Redaction none;
  // "the service answered 404: " is 26 bytes.
  const std::string body = R"({"message":"x)" + std::string(400, 'a') + R"("})";
  EXPECT_EQ(refusalLine(404, "", body, none).size(), 300u);
  // A character that straddles byte 300 goes whole; one that ends there
  // stays.
  struct Case {
    std::size_t filler;
    std::string_view character;
    std::size_t want;
  };
  const Case kCases[] = {
      {273, "\u00e9", 299},      // bytes 299-300
      {272, "\u2601", 298},      // bytes 298-300
      {273, "\u2601", 299},      // bytes 299-301
      {271, "\U0001F327", 297},  // bytes 297-300
      {273, "\U0001F327", 299},  // bytes 299-302
      {272, "\u00e9", 300},      // bytes 298-299: ends at the cut
      {270, "\U0001F327", 300},  // bytes 296-299
  };
  for (const Case& c : kCases) {
    const std::string message =
        std::string(c.filler, 'a') + std::string(c.character) + "zzzz";
    const std::string line =
        refusalLine(404, "", R"({"message":")" + message + R"("})", none);
    EXPECT_EQ(line.size(), c.want) << c.filler << " " << c.character;
    EXPECT_EQ(line, ("the service answered 404: " + message).substr(0, c.want))
        << c.filler << " " << c.character;
  }
  // A secret at the cut is hidden before the cut: no part of it shows.
  Redaction key;
  key.addSecret("SECRETKEY");
  const std::string late =
      R"({"message":")" + std::string(270, 'a') + R"(SECRETKEY"})";
  EXPECT_EQ(refusalLine(404, "", late, key).find("SECR"), std::string::npos);
}

// A short key inside a longer word is no key there, but a cut through that
// word may leave it standing whole at the end of the line.
TEST(RefusalLine, TheCutLeavesNoShortKeyStandingWhole) {
  struct Case {
    std::string_view key;
    std::size_t dots;  // "the service answered 404: " is 26 bytes
    std::string_view word, want;
  };
  const Case kCases[] = {
      {"ab", 272, "abc", "**"},  // "ab" at bytes 299-300: hidden, then cut
      {"4", 273, "401", "*"},
      {"ab", 271, "zabc", "zab"},   // still inside a longer word: kept
      {"ab", 270, "abcd", "abcd"},  // not cut: kept
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    const std::string dots(c.dots, '.');
    const std::string body =
        R"({"message":")" + dots + std::string(c.word) + R"("})";
    EXPECT_EQ(refusalLine(404, "", body, redaction),
              "the service answered 404: " + dots + std::string(c.want))
        << c.key << " " << c.word;
  }
}

}  // namespace
}  // namespace app
