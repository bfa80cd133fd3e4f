// Hides secrets in the lines the program prints.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

/// Texts no printed line may contain: the key and proxy credentials. They
/// are looked for only in text that comes from outside the program (the
/// service's message and reason phrase, libcurl's error text), never in
/// the program's own words. A secret of 8 or more bytes is replaced by
/// "***" wherever it appears; a shorter one only where it stands whole, not
/// inside a longer run of ASCII letters and digits, so that a key "4"
/// leaves "401" alone. Longer secrets are replaced first, so that a secret
/// containing another is hidden whole.
class Redaction {
 public:
  /// Hides text as given and percent-decoded, and the safe form of each
  /// (util::safeRawText).
  void addSecret(std::string_view text);

  /// Hides the password of a proxy URL, alone and after its user name
  /// ("user:password"), as written and decoded. A proxy URL that cannot be
  /// read is hidden whole, since the HTTP client then quotes it.
  void addProxyCredentials(const std::string& proxy);

  /// text from outside as a line may show it: made safe for a terminal
  /// (util::safeRawText), with every secret hidden, looked for both in
  /// text as received and in its safe form.
  std::string shown(std::string_view text) const;

  /// shown(text) in at most size bytes, cut between UTF-8 characters. A cut
  /// through a longer word leaves no short secret standing whole at the end.
  std::string shown(std::string_view text, std::size_t size) const;

  /// line with every secret replaced by "***", by the rule above.
  std::string hide(std::string line) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace app
