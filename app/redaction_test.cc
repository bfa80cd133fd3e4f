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
      {"key as the service reads it", "a+b%41", "", "key a bA, a+bA, a+b%41",
       "key ***, ***, ***"},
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
    EXPECT_EQ(redaction.hide(c.line), c.want) << c.name;
  }
}

// A key of 8 or more bytes goes wherever it is; a shorter one only where it
// is not part of a longer run of letters and digits.
TEST(Redaction, HidesAShortSecretOnlyWhereItStandsWhole) {
  struct Case {
    std::string_view key, line, want;
  };
  const Case kCases[] = {
      {"4", "faq#error401 port 443", "faq#error401 port 443"},
      {"4", "key 4 refused, (4)", "key *** refused, (***)"},
      {"e", "Failed to connect: refused", "Failed to connect: refused"},
      {"o", "o, so o.", "***, so ***."},
      {"443", "port 443 and 4430 and 1443", "port *** and 4430 and 1443"},
      {"0", "after 0 ms: 10 0x", "after *** ms: 10 0x"},
      {"ab", "abab ab-ab ab_", "abab ***-*** ***_"},
      // Its edges only join a run when they are letters or digits.
      {"-x-", "a-x-b", "a***b"},
      {"k.", "k.k. ak.", "****** ak."},
      // 8 bytes and more: inside words too, and every time in a row.
      {"K3Ys3cr3", "xK3Ys3cr3K3Ys3cr3K3Ys3cr3y", "x*********y"},
      {"Couldn't", "Couldn'tconnect", "***connect"},
      {"1234567", "a1234567 1234567", "a1234567 ***"},
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    EXPECT_EQ(redaction.hide(std::string(c.line)), c.want) << c.key;
  }
}

// Outside text is made safe, and the key is found both as received and in
// its safe form, so that neither form shows.
TEST(Redaction, ShowsOutsideTextSafeWithoutTheKey) {
  struct Case {
    const char* name;
    std::string_view key, text, want;
  };
  const Case kCases[] = {
      {"control characters in the key, echoed raw", "Ctl\x01Key\x1b[31m\x7f",
       "your key Ctl\x01Key\x1b[31m\x7f is bad", "your key *** is bad"},
      {"control characters in the key, echoed safe", "Ctl\x01Key\x1b[31m\x7f",
       "your key Ctl\uFFFDKey\uFFFD[31m\uFFFD is bad", "your key *** is bad"},
      {"a C1 control in the key", "Q\u009bQ", "key Q\u009bQ, text \u009b",
       "key ***, text \uFFFD"},
      {"ill-formed bytes in the key", "K\xff\xfe", "K\xff\xfe and \xff",
       "*** and \uFFFD"},
      {"as sent, percent-encoded", "a\x01", "appid=a%01 x", "appid=*** x"},
      {"a short key stays whole in the safe form", "a",
       "a\x1b"
       "a\xffz",
       "***\uFFFD***\uFFFDz"},
      {"no key: only made safe", "",
       "A\x9b"
       "31mRED\xff\r\n",
       "A\uFFFD31mRED\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    redaction.addSecret(c.key == "a\x01" ? "a%01" : "");
    EXPECT_EQ(redaction.shown(c.text), c.want) << c.name;
  }
}

// A line that shows outside text fits its size once made safe and with the
// secrets hidden, both of which make it longer.
TEST(Redaction, ShowsOutsideTextWithinASize) {
  struct Case {
    std::string_view key, text;
    std::size_t size;
    std::string_view want;
  };
  const Case kCases[] = {
      {"a", "proxy: a.a.a", 12, "proxy: ***.*"},
      {"a", "proxy: a.a.a", 100, "proxy: ***.***.***"},
      {"", "x", 5, "x�"},                // not inside a U+FFFD
      {"", "xéé", 4, "xé"},                // nor inside another character
      {"ab", "...abc", 5, "...**"},        // "ab" left whole by the cut
      {"ab", "..zabc", 5, "..zab"},        // still inside a longer word
      {"K3Ys3cr3", "K3Ys3cr3", 4, "***"},  // no part of a key shows
      {"", "exactly", 7, "exactly"},
  };
  for (const Case& c : kCases) {
    Redaction redaction;
    redaction.addSecret(c.key);
    EXPECT_EQ(redaction.shown(c.text, c.size), c.want) << c.text;
  }
}

// One rule for every step that hides a key: api in any letter case after
// any number of dashes, alone or with '=' and a value.
TEST(ApiArgument, NamesApiInAnyLetterCaseAfterAnyDashes) {
  constexpr std::size_t kAlone = std::string_view::npos;
  struct Case {
    std::string_view arg;
    bool namesApi;
    std::size_t valueAt;
  };
  const Case kCases[] = {
      {"-api", true, kAlone},       {"--api", true, kAlone},
      {"-API", true, kAlone},       {"---aPi", true, kAlone},
      {"api", true, kAlone},        {"-api=", true, 5},
      {"--Api=K=x", true, 6},       {"api=K", true, 4},
      {"-api-", false, kAlone},     {"-apikey=K", false, kAlone},
      {"-ap", false, kAlone},       {"-xapi=K", false, kAlone},
      {"-city=api", false, kAlone}, {"", false, kAlone},
      {"-", false, kAlone},         {"-=api", false, kAlone},
  };
  for (const Case& c : kCases) {
    const ApiArgument got = apiArgument(c.arg);
    EXPECT_EQ(got.namesApi, c.namesApi) << c.arg;
    if (c.namesApi) {
      EXPECT_EQ(got.valueAt, c.valueAt) << c.arg;
    }
  }
}

}  // namespace
}  // namespace app
