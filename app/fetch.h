// The request: one HTTPS GET of the current-weather call.
// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>

#include "app/error.h"

namespace app {

/// The service's final reply: its status and decoded body.
struct Page {
  long status = 0;
  std::string body;
};

/// Fetches url, which carries key (to hide; none when empty), and gives
/// back the final reply. Only a 2xx status succeeds. Every failure writes
/// one line describing it to out, at most 300 bytes: libcurl's reason for a
/// failed transfer (one that stalls, below 1 byte/s for 30 s, or whose body
/// grows past 16 MiB included), or for any other status "the service
/// answered N" with the service's message or the reason phrase. What comes
/// from outside (libcurl's text, the service's words) is made safe for a
/// terminal and never shows the key or proxy credentials (see Redaction);
/// the program's own words are never changed. A refusal comes back with
/// its status. Uses the environment's HTTPS_PROXY/NO_PROXY and
/// SSL_CERT_FILE/SSL_CERT_DIR, nothing else of it; with neither SSL_CERT_*
/// set it trusts the system's hashed directory, and when that cannot verify
/// a certificate before any request went out, tries once more with
/// libcurl's built-in bundle (chooseTrustStore). Sets libcurl up for the
/// whole process (curl_global_init) and tears it down before it returns:
/// a run that never fetches never pays for it.
Result<Page> loadWebPage(const std::string& url, const std::string& key,
                         std::ostream& out);

}  // namespace app
