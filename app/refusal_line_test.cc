// Tests of the line that says why the service refused.
// SPDX-License-Identifier: MIT
#include "app/refusal_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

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
      {404, "Not Found", R"({"message":null})",
       "the service answered 404 Not Found"},
      {404, "Not Found", R"(["message"])",
       "the service answered 404 Not Found"},
      {401, "Unauthorized", R"({"message":"key SECRET is bad"})",
       "the service answered 401: key *** is bad"},
      {404, "", R"({"message":"a\nb\u001bc\u0085"})",
       "the service answered 404: a\uFFFDb\uFFFDc\uFFFD"},
  };
  Redaction redaction;
  redaction.addSecret("SECRET");
  for (const Case& c : kCases)
    EXPECT_EQ(refusalLine(c.status, c.reason, c.body, redaction), c.want)
        << c.body;
}

TEST(RefusalLine, IsCutTo300BytesBetweenCharacters) {
  const Redaction none;
  // "the service answered 404: " is 26 bytes; a 2-byte character cut in
  // half goes whole.
  const std::string body = R"({"message":"x)" + std::string(400, 'a') + R"("})";
  EXPECT_EQ(refusalLine(404, "", body, none).size(), 300u);
  std::string accented = R"({"message":")";
  for (int i = 0; i < 200; ++i) accented += "\u00e9";
  accented += R"("})";
  const std::string line = refusalLine(404, "", accented, none);
  EXPECT_EQ(line.size(), 26u + 2 * 137);
  EXPECT_EQ(line.substr(line.size() - 2), "\u00e9");
  // A secret at the cut is hidden before the cut: no part of it shows.
  Redaction key;
  key.addSecret("SECRETKEY");
  const std::string late =
      R"({"message":")" + std::string(270, 'a') + R"(SECRETKEY"})";
  EXPECT_EQ(refusalLine(404, "", late, key).find("SECR"), std::string::npos);
}

}  // namespace
}  // namespace app
