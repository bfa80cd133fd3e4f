// Hides keys and secrets: in printed lines and in the argument memory.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

/// How an argument names the api option, by the one rule every step that
/// hides a key follows: leading dashes (any number, or none), then "api" in
/// any letter case, then the end of the argument or '=' and a value.
/// Reading is stricter (only -api and --api as spelled name the option; see
/// readOptions), so whatever it takes as a key, and whatever a user may
/// have meant as one, passes this rule.
struct ApiArgument {
  bool namesApi = false;
  /// Where the value starts, after the '='; npos when the argument has no
  /// '=', so that the next argument may be the key.
  std::size_t valueAt = std::string_view::npos;
};
ApiArgument apiArgument(std::string_view arg);

/// Whether word has the form of the service's keys: 32 hex digits.
bool looksLikeServiceKey(std::string_view word);

/// arg as an error line may show it: when it names api with a value
/// (apiArgument), the value shows as ***.
std::string shownArgument(std::string_view arg);

/// A word left unread, following the argument before (empty for none), as
/// a warning may show it, made safe for a terminal: *** when it is or may be
/// a key (before names api without a value, the word is one of keys, or it
/// has the form of the service's keys), else shownArgument(word).
std::string shownStrayWord(std::string_view word, std::string_view before,
                           std::initializer_list<std::string_view> keys);

/// Overwrites with NUL bytes, in args' own memory, so that the process list
/// stops showing them: each of keysRead (pointers into args), and from
/// argument unreadFrom on, every text that may be a key by apiArgument: the
/// argument after one that names api without a value, and the value of one
/// that names api with '='. Element 0, the program path, is never touched.
void blankKeys(std::span<char* const> args, std::size_t unreadFrom,
               std::span<char* const> keysRead);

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
  /// Hides text as given, percent-decoded, and decoded as a query value
  /// (a '+' read as a space), and the safe form of each (util::safeRawText).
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
