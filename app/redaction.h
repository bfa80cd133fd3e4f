// Hides secrets in the lines the program prints.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

/// Texts no printed line may contain, each replaced by "***" wherever it
/// appears. Longer secrets are replaced first, so that a secret containing
/// another is hidden whole.
class Redaction {
 public:
  /// Hides text as given and percent-decoded.
  void addSecret(std::string_view text);

  /// Hides the password of a proxy URL, alone and after its user name
  /// ("user:password"), as written and decoded. A proxy URL that cannot be
  /// read is hidden whole, since the HTTP client then quotes it.
  void addProxyCredentials(const std::string& proxy);

  /// line with every secret replaced by "***".
  std::string apply(std::string line) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace app
