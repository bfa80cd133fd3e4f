// Hides keys and secrets: in printed lines and in the argument memory.
// SPDX-License-Identifier: MIT
#include "app/redaction.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/ascii.h"
#include "util/terminal_text.h"

namespace app {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextCleanup>;

// Gives text back unchanged when decoding fails. The length from libcurl is kept because a decoded
// %00 puts a NUL inside the result.
std::string percentDecoded(std::string_view text) {
  int length = 0;
  const CurlText decoded(curl_easy_unescape(
      nullptr, text.data(), static_cast<int>(text.size()), &length));
  if (!decoded) return std::string(text);
  return {decoded.get(), static_cast<std::size_t>(length)};
}

/// A part of url as written, or "".
std::string urlPart(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return "";
  // The caller owns the string curl_url_get allocates; this frees it after the return value is
  // copied.
  const CurlText owned(text);
  return text;
}

// Shorter secrets are hidden only where they stand whole.
constexpr std::size_t kHiddenAnywhere = 8;

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

/// Whether secret, found in line at at, is not part of a longer run of
/// letters and digits.
bool standsWhole(std::string_view line, std::size_t at,
                 std::string_view secret) {
  // For the secret "abc", "xabc" and "abc1" do not count but "key=abc&" does. secret must not be
  // empty, since its first and last characters are read.
  const std::size_t end = at + secret.size();
  const bool joinsBefore = at > 0 && isLetterOrDigit(line[at - 1]) &&
                           isLetterOrDigit(secret.front());
  const bool joinsAfter = end < line.size() && isLetterOrDigit(line[end]) &&
                          isLetterOrDigit(secret.back());
  return !joinsBefore && !joinsAfter;
}

/// text cut to at most size bytes, never inside a UTF-8 sequence.
std::string cutAtCharacterBoundary(std::string text, std::size_t size) {
  if (text.size() <= size) return text;
  std::size_t end = size;
  // Steps back over continuation bytes (10xxxxxx). "aé" is three bytes; cut to 2, end moves from
  // the second byte of é to its first, leaving "a".
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text;
}

}  // namespace

ApiArgument apiArgument(std::string_view arg) {
  // An argument of dashes alone has its name at the end, empty; substr would throw on npos.
  const std::size_t nameAt = std::min(arg.find_first_not_of('-'), arg.size());
  const std::size_t equals = arg.find('=', nameAt);
  const std::string_view name = arg.substr(nameAt, equals - nameAt);
  if (!util::equalsIgnoringAsciiCase(name, "api")) return {};
  // For "--api=K" the name starts at 2, '=' is at 5 and valueAt is 6. npos means the value, if
  // any, is the next argument.
  return {true, equals == std::string_view::npos ? equals : equals + 1};
}

bool looksLikeServiceKey(std::string_view word) {
  return word.size() == 32 &&
         std::all_of(word.begin(), word.end(), util::isHexDigit);
}

std::string shownArgument(std::string_view arg) {
  const ApiArgument api = apiArgument(arg);
  if (!api.namesApi || api.valueAt == std::string_view::npos)
    return std::string(arg);
  return std::string(arg.substr(0, api.valueAt)) + "***";
}

std::string shownStrayWord(std::string_view word, std::string_view before,
                           std::initializer_list<std::string_view> keys) {
  const ApiArgument after = apiArgument(before);
  // After a bare "-api" the word is its value; after "-api=K" it is not. An empty word never
  // matches an empty key.
  const bool mayBeKey =
      (after.namesApi && after.valueAt == std::string_view::npos) ||
      looksLikeServiceKey(word) ||
      (!word.empty() &&
       std::find(keys.begin(), keys.end(), word) != keys.end());
  return util::safeRawText(mayBeKey ? "***" : shownArgument(word));
}

void blankKeys(std::span<char* const> args, std::size_t unreadFrom,
               std::span<char* const> keysRead) {
  // Everything is decided from the arguments as received, and only then
  // blanked: a blanked "-api" still marks the argument after it.
  std::vector<char*> keys(keysRead.begin(), keysRead.end());
  // Starts at 1 at the lowest, so the program path is never blanked.
  for (std::size_t i = std::max<std::size_t>(unreadFrom, 1); i < args.size();
       ++i) {
    const ApiArgument api = apiArgument(args[i]);
    if (api.namesApi && api.valueAt != std::string_view::npos)
      keys.push_back(args[i] + api.valueAt);
    const ApiArgument before = apiArgument(i >= 2 ? args[i - 1] : "");
    if (i >= 2 && before.namesApi && before.valueAt == std::string_view::npos)
      keys.push_back(args[i]);
  }
  // A text listed twice, or a value inside a listed argument, does no harm: strlen stops at the
  // bytes already zeroed, and nothing past the terminator is written.
  for (char* key : keys) std::memset(key, 0, std::strlen(key));
}

void Redaction::addSecret(std::string_view text) {
  // A query value's '+' is a space to the service, which may echo it so.
  std::string plusAsSpace(text);
  std::replace(plusAsSpace.begin(), plusAsSpace.end(), '+', ' ');
  // "a+b%21" is kept as written, as "a+b!" and as "a b!", each also as safeRawText turns it out,
  // because shown searches after that conversion too.
  for (const std::string& form :
       {std::string(text), percentDecoded(text), percentDecoded(plusAsSpace)}) {
    for (std::string secret : {form, util::safeRawText(form)})
      if (!secret.empty() &&
          std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end())
        secrets_.push_back(std::move(secret));
  }
  // Longest first, so that "user:password" is replaced whole before "password" could break it up
  // and leave the user name showing.
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.size() > b.size();
                   });
}

void Redaction::addProxyCredentials(const std::string& proxy) {
  if (proxy.empty()) return;
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) !=
                  CURLUE_OK) {
    // A proxy that cannot be parsed is hidden entire, as its password cannot be told apart.
    addSecret(proxy);
    return;
  }
  const std::string user = urlPart(url.get(), CURLUPART_USER);
  const std::string password = urlPart(url.get(), CURLUPART_PASSWORD);
  addSecret(password);
  if (!password.empty()) addSecret(user + ':' + password);
}

std::string Redaction::shown(std::string_view text) const {
  // The first pass finds secrets before the conversion can alter their bytes, the second those in
  // converted form.
  return hide(util::safeRawText(hide(std::string(text))));
}

std::string Redaction::shown(std::string_view text, std::size_t size) const {
  // Secrets are hidden before the cut, so that no part of one shows.
  const std::string whole = shown(text);
  std::string cut = cutAtCharacterBoundary(whole, size);
  if (cut.size() == whole.size()) return cut;
  // The cut can make a short secret stand whole: "abcd" cut to 3 is "abc". The mark may be longer
  // than the secret, hence the second cut.
  return cutAtCharacterBoundary(hide(std::move(cut)), size);
}

std::string Redaction::hide(std::string line) const {
  constexpr std::string_view kMark = "***";
  for (const std::string& secret : secrets_) {
    for (std::size_t at = line.find(secret); at != std::string::npos;
         at = line.find(secret, at)) {
      if (secret.size() >= kHiddenAnywhere || standsWhole(line, at, secret)) {
        line.replace(at, secret.size(), kMark);
        // Going on after the mark keeps a secret such as "*" from matching it endlessly.
        at += kMark.size();
      } else {
        ++at;
      }
    }
  }
  return line;
}

}  // namespace app
