// The request: one HTTPS GET of the current-weather call.
#pragma once

#include <ostream>
#include <string>

#include "app/error.h"

namespace app {

/// Sets libcurl up for the process (curl_global_init) and tears it down
/// again when destroyed. Create one in the main thread before any request.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

 private:
  bool initialized_;
};

/// Fetches url and gives back the decoded body. A transfer that fails writes
/// one line describing it to out (never the key, nor proxy credentials).
/// Only a 2xx final status succeeds; any other fails with
/// "response Code: N". Uses the environment's HTTPS_PROXY/NO_PROXY and
/// SSL_CERT_FILE/SSL_CERT_DIR, nothing else of it.
Result<std::string> loadWebPage(const std::string& url, std::ostream& out);

}  // namespace app
