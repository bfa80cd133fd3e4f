// libcurl's set-up for the whole process.
// SPDX-License-Identifier: MIT
#include "app/curl_global.h"

#include <curl/curl.h>

namespace app {

CurlGlobal::CurlGlobal()
    : initialized_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (initialized_) curl_global_cleanup();
}

}  // namespace app
