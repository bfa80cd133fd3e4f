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

TEST(TrustStore, VariablesWinOverTheSystemsDirectory) {
  const TestDirectory dir;
  fs::create_directory("certs");
  std::ofstream("certs/3513523f.0") << "a certificate";
  struct Case {
    std::string_view file, dir;
    TrustStore want;
  };
  const Case kCases[] = {
      {"/etc/ca.pem", "", {"/etc/ca.pem", ""}},
      {"", "/etc/mine", {"", "/etc/mine"}},
      {"/etc/ca.pem", "/etc/mine", {"/etc/ca.pem", "/etc/mine"}},
      // Neither set: the system's directory, for it holds a hashed link.
      {"", "", {"", "certs"}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(chooseTrustStore(c.file, c.dir, "certs"), c.want)
        << c.file << " " << c.dir;
}

TEST(TrustStore, ASystemDirectoryWithoutHashedLinksMeansTheDefault) {
  const TestDirectory dir;
  fs::create_directory("plain");
  // Names that look nearly like hashed links, and are not.
  for (const char* name : {"ca-certificates.crt", "3513523F.0", "3513523f.",
                           "3513523f.x", "513523f.0", "3513523f0.0"})
    std::ofstream(fs::path("plain") / name) << "x";
  EXPECT_EQ(chooseTrustStore("", "", "plain"), std::nullopt);
  EXPECT_EQ(chooseTrustStore("", "", "missing"), std::nullopt);
  EXPECT_EQ(chooseTrustStore("", "", nullptr), std::nullopt);
  std::ofstream("plain/3513523f.12") << "x";
  EXPECT_EQ(chooseTrustStore("", "", "plain"), (TrustStore{"", "plain"}));
}

}  // namespace
}  // namespace app
