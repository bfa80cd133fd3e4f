// The request: one HTTPS GET through libcurl, with the program's own choice
// of proxy, trust store, time limits and redirect limit.
#include "app/fetch.h"

#include <curl/curl.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "report/value_form.h"
#include "weather/service_message.h"

namespace app {

CurlGlobal::CurlGlobal()
    : initialized_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (initialized_) curl_global_cleanup();
}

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
// The line that says why the service refused, reason included.
constexpr std::size_t kMaxRefusalLine = 300;

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

/// The variable's value, or "" when it is unset.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

/// The first of the two variables with a non-empty value, or "".
std::string firstSet(const char* name, const char* fallback) {
  std::string value = environment(name);
  return value.empty() ? environment(fallback) : value;
}

/// Certificates to verify servers against; an empty field means none.
struct TrustStore {
  std::string file;
  std::string dir;
};

// The system's certificates as one file per certificate, each with a link
// named after its subject's hash, made by update-ca-certificates from the
// same certificates as the bundle that libcurl reads by default.
constexpr const char* kSystemCertificateDir = "/etc/ssl/certs";

/// Whether name is that of a hashed certificate link: eight lower-case hex
/// digits, a dot and a decimal number (3513523f.0), as openssl rehash names
/// them.
bool isHashedCertificateName(std::string_view name) {
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr std::string_view kDigits = "0123456789";
  return name.size() > 9 && name[8] == '.' &&
         name.substr(0, 8).find_first_not_of(kHex) == std::string_view::npos &&
         name.substr(9).find_first_not_of(kDigits) == std::string_view::npos;
}

/// Whether dir exists and holds at least one hashed certificate link.
bool hasHashedCertificates(const char* dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir), ::closedir);
  if (!stream) return false;
  while (const dirent* entry = ::readdir(stream.get()))
    if (isHashedCertificateName(entry->d_name)) return true;
  return false;
}

/// SSL_CERT_FILE and SSL_CERT_DIR, when either is set, name the trust store
/// instead of the system's. Otherwise the system's hashed directory: OpenSSL
/// then loads only the certificates a handshake needs, where the bundle
/// would be parsed whole (about 140 certificates, most of a run's time).
/// nullopt, libcurl's built-in default (the bundle), where the system has
/// no such directory or it holds no hashed links.
std::optional<TrustStore> chooseTrustStore() {
  TrustStore store{environment("SSL_CERT_FILE"), environment("SSL_CERT_DIR")};
  if (!store.file.empty() || !store.dir.empty()) return store;
  if (hasHashedCertificates(kSystemCertificateDir))
    return TrustStore{"", kSystemCertificateDir};
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out +=
          static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// Texts no printed line may contain, replaced by "***" wherever they
/// appear. Longer secrets are replaced first, so that a secret containing
/// another is hidden whole.
class Redactor {
 public:
  /// Adds text in the form given and percent-decoded.
  void addSecret(std::string_view text) {
    for (std::string secret : {std::string(text), percentDecode(text)})
      if (!secret.empty()) secrets_.push_back(std::move(secret));
    std::sort(secrets_.begin(), secrets_.end(),
              [](const std::string& a, const std::string& b) {
                return a.size() > b.size();
              });
  }

  /// Every appid value of the URL's query.
  void addKeysOf(std::string_view url) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) return;
    std::string_view rest = url.substr(query + 1);
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('&'), rest.size());
      const std::string_view param = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      std::string name = percentDecode(param.substr(0, equals));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (name == "appid") addSecret(param.substr(equals + 1));
    }
  }

  /// The user information of a proxy URL ("user:password@"), whole and the
  /// password alone.
  void addCredentialsOf(std::string_view proxy) {
    if (const std::size_t scheme = proxy.find("://");
        scheme != std::string_view::npos)
      proxy.remove_prefix(scheme + 3);
    const std::size_t at = proxy.rfind('@');
    if (at == std::string_view::npos) return;
    const std::string_view userinfo = proxy.substr(0, at);
    addSecret(userinfo);
    if (const std::size_t colon = userinfo.find(':');
        colon != std::string_view::npos)
      addSecret(userinfo.substr(colon + 1));
  }

  /// line with every secret replaced by "***".
  std::string apply(std::string line) const {
    for (const std::string& secret : secrets_) {
      for (std::size_t at = line.find(secret); at != std::string::npos;
           at = line.find(secret, at + 3))
        line.replace(at, secret.size(), "***");
    }
    return line;
  }

 private:
  std::vector<std::string> secrets_;
};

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

/// text as one line: line ends and other control bytes become spaces,
/// trailing spaces go.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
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
            : oneLine(std::string(line.substr(reason + 1)));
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
  static_cast<Transfer*>(userdata)->handshakeStart.reset();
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

std::string describeFailure(CURLcode code, const Transfer& transfer,
                            const char* errorBuffer) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return "stopped after 10 redirects";
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.handshakeTimedOut)
    return "TLS handshake timed out after 10 seconds";
  if (code == CURLE_WRITE_ERROR && transfer.tooLarge)
    return "the reply is larger than 16 MiB";
  if (code == CURLE_WRITE_ERROR && transfer.outOfMemory)
    return "out of memory while reading the reply";
  std::string text = oneLine(errorBuffer);
  return text.empty() ? curl_easy_strerror(code) : text;
}

/// Why the service refused: the status, then its own message when the body
/// is a JSON object with one, else the status line's reason phrase.
std::string describeRefusal(long status, const Transfer& transfer) {
  std::string line = "the service answered " + std::to_string(status);
  if (const std::optional<std::string> message =
          weather::serviceMessage(transfer.body)) {
    line += ": " + *message;
  } else if (!transfer.reason.empty()) {
    line += ' ' + transfer.reason;
  }
  // Line ends and other control characters from the reply become U+FFFD.
  return report::safeText(line);
}

/// line cut to at most size bytes, never inside a UTF-8 sequence.
std::string fitLine(std::string line, std::size_t size) {
  if (line.size() <= size) return line;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  line.resize(end);
  return line;
}

}  // namespace

Result<Page> loadWebPage(const std::string& url, std::ostream& out) {
  const std::string proxy = firstSet("HTTPS_PROXY", "https_proxy");
  const std::string noProxy = firstSet("NO_PROXY", "no_proxy");
  Redactor redactor;
  redactor.addKeysOf(url);
  redactor.addCredentialsOf(proxy);
  const auto fail = [&](const std::string& line) {
    std::string shown = redactor.apply(line);
    out << shown << '\n';
    return Result<Page>{{}, Error{std::move(shown)}};
  };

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
      return fail(std::string("could not set up the request: ") +
                  curl_easy_strerror(code));

  if (const std::optional<TrustStore> store = chooseTrustStore()) {
    const char* file = store->file.empty() ? nullptr : store->file.c_str();
    const char* dir = store->dir.empty() ? nullptr : store->dir.c_str();
    const CURLcode trust[] = {
        curl_easy_setopt(h, CURLOPT_CAINFO, file),
        curl_easy_setopt(h, CURLOPT_CAPATH, dir),
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, file),
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dir),
    };
    for (const CURLcode code : trust)
      if (code != CURLE_OK)
        return fail(std::string("could not set up the trust store: ") +
                    curl_easy_strerror(code));
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK)
    return fail(describeFailure(code, transfer, errorBuffer));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // The key can come back in the service's message; it is hidden before
    // the line is cut to size, so that no part of it shows.
    std::string line = fitLine(
        redactor.apply(describeRefusal(status, transfer)), kMaxRefusalLine);
    out << line << '\n';
    return {{status, {}}, Error{std::move(line)}};
  }
  return {{status, std::move(transfer.body)}, std::nullopt};
}

}  // namespace app
