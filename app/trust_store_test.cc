// Tests of the trust-store choice.
// SPDX-License-Identifier: MIT
#include "app/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/test_directory.h"

namespace app {
namespace {

namespace fs = std::filesystem;

const TrustStore kBuiltIn{"/etc/bundle.crt", "certs"};

TEST(TrustStore, VariablesWinOverTheSystemsDirectory) {
  const TestDirectory dir;
  fs::create_directory("certs");
  std::ofstream("certs/3513523f.0") << "a certificate";
  struct Case {
    std::string_view file, dir;
    TrustChoice want;
  };
  const Case kCases[] = {
      {"/etc/ca.pem", "", {{"/etc/ca.pem", ""}, std::nullopt}},
      {"", "/etc/mine", {{"", "/etc/mine"}, std::nullopt}},
      {"/etc/ca.pem",
       "/etc/mine",
       {{"/etc/ca.pem", "/etc/mine"}, std::nullopt}},
      // Neither set: the system's directory, for it holds a hashed link,
      // and libcurl's default with its bundle should that fail.
      {"", "", {{"", "certs"}, kBuiltIn}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(chooseTrustStore(c.file, c.dir, kBuiltIn), c.want)
        << c.file << " " << c.dir;
}

TEST(TrustStore, ASystemDirectoryWithoutHashedLinksMeansTheDefault) {
  const TestDirectory dir;
  fs::create_directory("plain");
  // Names that look nearly like hashed links, and are not.
  for (const char* name : {"ca-certificates.crt", "3513523F.0", "3513523f.",
                           "3513523f.x", "513523f.0", "3513523f0.0"})
    std::ofstream(fs::path("plain") / name) << "x";
  for (const TrustStore& builtIn :
       {TrustStore{"/b.crt", "plain"}, TrustStore{"/b.crt", "missing"},
        TrustStore{"/b.crt", ""}, TrustStore{"", ""}})
    EXPECT_EQ(chooseTrustStore("", "", builtIn),
              (TrustChoice{builtIn, std::nullopt}))
        << builtIn.dir;
  std::ofstream("plain/3513523f.12") << "x";
  EXPECT_EQ(chooseTrustStore("", "", {"/b.crt", "plain"}),
            (TrustChoice{{"", "plain"}, TrustStore{"/b.crt", "plain"}}));
  // Without a bundle there is nothing else to try.
  EXPECT_EQ(chooseTrustStore("", "", {"", "plain"}),
            (TrustChoice{{"", "plain"}, std::nullopt}));
}

}  // namespace
}  // namespace app
