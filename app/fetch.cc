// The request: one HTTPS GET through libcurl, on the program's own terms.
// SPDX-License-Identifier: MIT
// The program, not libcurl's defaults, chooses the proxy, the trust store,
// the time limits and the redirect limit.
#include "app/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "app/redaction.h"
#include "app/refusal_line.h"
#include "app/request_url.h"
#include "app/trust_store.h"

namespace app {

namespace {

// At most 10 requests in all: the tenth redirect reply in a row stops.
constexpr long kMaxRedirects = 9;
constexpr long kConnectTimeoutSeconds = 30;  // TCP and TLS together
constexpr std::chrono::seconds kHandshakeLimit{10};
// A reply that stops moving, or trickles, would otherwise hold the run for
// ever: less than 1 byte a second over 30 seconds ends it.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
// No current-weather reply comes near this; a larger one (a gzip bomb, a
// runaway server) is refused as it arrives, counted after decoding.
constexpr std::size_t kMaxBody = std::size_t{16} << 20;

// libcurl's set-up for the whole process, made only by a run that fetches
// (help and argument errors never need it) and torn down after the fetch.
class CurlGlobal {
 public:
  CurlGlobal()
      : initialized_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlGlobal() {
    if (initialized_) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

 private:
  bool initialized_;
};

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string firstSet(const char* name, const char* fallback) {
  std::string value = environment(name);
  return value.empty() ? environment(fallback) : value;
}

/// What the callbacks share during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  std::string reason;  // of the last status line ("Not Found"), if any
  bool reserved = false;
  bool tooLarge = false;
  bool outOfMemory = false;
  std::optional<std::chrono::steady_clock::time_point> handshakeStart;
  bool handshakeTimedOut = false;
  bool requestSent = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count,
                      void* userdata) {
  Transfer& transfer = *static_cast<Transfer*>(userdata);
  const std::size_t length = size * count;
  if (length > kMaxBody - transfer.body.size()) {
    transfer.tooLarge = true;
    return 0;  // Ends the transfer with CURLE_WRITE_ERROR.
  }
  if (!transfer.reserved) {
    // Reserving what the reply announces keeps a large body from being
    // copied while it grows.
    transfer.reserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                          &announced) == CURLE_OK &&
        announced > 0) {
      try {
        transfer.body.reserve(
            std::min(static_cast<std::size_t>(announced), kMaxBody));
      } catch (const std::bad_alloc&) {
        // Grow as the body arrives instead.
      }
    }
  }
  try {
    transfer.body.append(data, length);
  } catch (const std::bad_alloc&) {
    transfer.outOfMemory = true;
    return 0;  // Ends the transfer with CURLE_WRITE_ERROR.
  }
  return length;
}

/// text without the line end and blanks it ends with.
std::string_view withoutLineEnd(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Keeps the reason phrase of each status line ("HTTP/1.1 404 Not Found"),
// so that the last one, the final reply's, is at hand.
std::size_t readHeader(char* data, std::size_t size, std::size_t count,
                       void* userdata) {
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    const std::size_t code = line.find(' ');
    const std::size_t reason =
        code == std::string_view::npos ? code : line.find(' ', code + 1);
    static_cast<Transfer*>(userdata)->reason =
        reason == std::string_view::npos
            ? ""
            : std::string(withoutLineEnd(line.substr(reason + 1)));
  }
  return length;
}

// Called when TLS set-up of a connection begins: after the TCP connect, and
// after a proxy's CONNECT.
CURLcode startHandshakeClock(CURL*, void*, void* userdata) {
  static_cast<Transfer*>(userdata)->handshakeStart =
      std::chrono::steady_clock::now();
  return CURLE_OK;
}

// Called once the connection, TLS included, is up, before each request.
int stopHandshakeClock(void* userdata, char*, char*, int, int) {
  Transfer& transfer = *static_cast<Transfer*>(userdata);
  transfer.handshakeStart.reset();
  transfer.requestSent = true;
  return CURL_PREREQFUNC_OK;
}

// Called several times a second while the transfer runs, also during the
// handshake; a non-zero return aborts it.
int checkHandshakeClock(void* userdata, curl_off_t, curl_off_t, curl_off_t,
                        curl_off_t) {
  Transfer& transfer = *static_cast<Transfer*>(userdata);
  if (transfer.handshakeStart &&
      std::chrono::steady_clock::now() - *transfer.handshakeStart >=
          kHandshakeLimit) {
    transfer.handshakeTimedOut = true;
    return 1;
  }
  return 0;
}

/// The line for a failed transfer: the program's own words, or libcurl's
/// error text as redaction shows it in a failure line.
std::string describeFailure(CURLcode code, const Transfer& transfer,
                            const char* errorBuffer,
                            const Redaction& redaction) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return "stopped after 10 redirects";
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.handshakeTimedOut)
    return "TLS handshake timed out after 10 seconds";
  if (code == CURLE_WRITE_ERROR && transfer.tooLarge)
    return "the reply is larger than 16 MiB";
  if (code == CURLE_WRITE_ERROR && transfer.outOfMemory)
    return "out of memory while reading the reply";
  const std::string_view text = withoutLineEnd(errorBuffer);
  return redaction.shown(text.empty() ? curl_easy_strerror(code) : text,
                         kMaxFailureLine);
}

/// Points every certificate check of h at store.
CURLcode trust(CURL* h, const TrustStore& store) {
  const char* file = store.file.empty() ? nullptr : store.file.c_str();
  const char* dir = store.dir.empty() ? nullptr : store.dir.c_str();
  for (const CURLcode code : {curl_easy_setopt(h, CURLOPT_CAINFO, file),
                              curl_easy_setopt(h, CURLOPT_CAPATH, dir),
                              curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, file),
                              curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dir)})
    if (code != CURLE_OK) return code;
  return CURLE_OK;
}

}  // namespace

Result<Page> loadWebPage(const std::string& url, const std::string& key,
                         std::ostream& out) {
  // First: the redaction below already calls into libcurl.
  const CurlGlobal curl;
  const std::string proxy = firstSet("HTTPS_PROXY", "https_proxy");
  const std::string noProxy = firstSet("NO_PROXY", "no_proxy");
  Redaction redaction;
  redaction.addSecret(key);
  redaction.addSecret(percentEncode(key));  // as the URL carries it
  redaction.addProxyCredentials(proxy);
  const auto fail = [&](std::string line) {
    out << line << '\n';
    return Result<Page>{{}, Error{std::move(line)}};
  };

  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  const TrustChoice trustChoice = chooseTrustStore(
      environment("SSL_CERT_FILE"), environment("SSL_CERT_DIR"),
      {version->cainfo ? version->cainfo : "",
       version->capath ? version->capath : ""});

  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("could not start the HTTP client");
  CURL* h = handle.get();
  Transfer transfer;
  transfer.handle = h;
  char errorBuffer[CURL_ERROR_SIZE] = "";

  const CURLcode setup[] = {
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer),
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(h, CURLOPT_USERAGENT, "weather/" WEATHER_VERSION),
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip"),
      curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()),
      curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str()),
      curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2),
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
      trust(h, trustChoice.store),
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody),
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader),
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes),
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds),
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, startHandshakeClock),
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer),
      curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, stopHandshakeClock),
      curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer),
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkHandshakeClock),
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer),
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L),
  };
  for (const CURLcode code : setup)
    if (code != CURLE_OK)
      return fail("could not set up the request: " +
                  redaction.shown(curl_easy_strerror(code)));

  CURLcode code = curl_easy_perform(h);
  // The system's hashed directory lacks a certificate added to its bundle
  // by hand: try once more with the bundle, but only while no request has
  // gone out (the certificate is checked before the first), so that the
  // service still sees one GET.
  if (code == CURLE_PEER_FAILED_VERIFICATION && trustChoice.fallback &&
      !transfer.requestSent) {
    if (const CURLcode set = trust(h, *trustChoice.fallback); set != CURLE_OK)
      return fail("could not set up the request: " +
                  redaction.shown(curl_easy_strerror(set)));
    transfer = Transfer{};
    transfer.handle = h;
    errorBuffer[0] = '\0';
    code = curl_easy_perform(h);
  }
  if (code != CURLE_OK)
    return fail(describeFailure(code, transfer, errorBuffer, redaction));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string line =
        refusalLine(status, transfer.reason, transfer.body, redaction);
    out << line << '\n';
    return {{status, {}}, Error{std::move(line)}};
  }
  return {{status, std::move(transfer.body)}, std::nullopt};
}

}  // namespace app
