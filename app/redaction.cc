// Hides secrets in the lines the program prints.
#include "app/redaction.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace app {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextCleanup>;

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
  const CurlText owned(text);
  return text;
}

}  // namespace

void Redaction::addSecret(std::string_view text) {
  for (std::string secret : {std::string(text), percentDecoded(text)})
    if (!secret.empty()) secrets_.push_back(std::move(secret));
  std::sort(secrets_.begin(), secrets_.end(),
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
    addSecret(proxy);
    return;
  }
  const std::string user = urlPart(url.get(), CURLUPART_USER);
  const std::string password = urlPart(url.get(), CURLUPART_PASSWORD);
  addSecret(password);
  if (!password.empty()) addSecret(user + ':' + password);
}

std::string Redaction::apply(std::string line) const {
  for (const std::string& secret : secrets_) {
    for (std::size_t at = line.find(secret); at != std::string::npos;
         at = line.find(secret, at + 3))
      line.replace(at, secret.size(), "***");
  }
  return line;
}

}  // namespace app
