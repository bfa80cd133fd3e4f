// Tests of the hiding of secrets in printed lines.
// SPDX-License-Identifier: MIT
#include "app/redaction.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Redaction, HidesEverySecretInEveryForm) {
  struct Case {
    const char* name;
    std::string_view key;
    std::string proxy;
    std::string line;
    std::string_view want;
  };
  const Case kCases[] = {
      {"key as typed", "K3Y", "", "bad K3Y and K3Y again",
       "bad *** and *** again"},
      {"key as sent", "a b&c", "", "appid=a%20b%26c failed",
       "appid=*** failed"},
      {"longer secret first", "ab", "http://u:abc@proxy:8080",
       "abc then ab then u:abc", "*** then *** then ***"},
      {"proxy password decoded", "K", "http://agent:pr0xy%21pass@h:1",
       "agent:pr0xy!pass and pr0xy%21pass", "*** and ***"},
      {"proxy without a scheme", "K", "agent:pw0rd@h:3128",
       "login pw0rd refused", "login *** refused"},
      {"proxy that cannot be read", "K", "http://agent:s3cr@h:99999",
       "Unsupported proxy syntax in 'http://agent:s3cr@h:99999'",
       "Unsupported proxy syntax in '***'"},
      {"proxy user alone stays", "K", "http://agent:pw@h:1", "agent refused",
       "agent refused"},
      {"nothing secret", "", "", "Could not resolve host",
       "Could not resolve host"},
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    if (c.key == "a b&c") redaction.addSecret("a%20b%26c");
    redaction.addProxyCredentials(c.proxy);
    EXPECT_EQ(redaction.apply(c.line), c.want) << c.name;
  }
}

}  // namespace
}  // namespace app
