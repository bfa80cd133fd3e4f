// libcurl's set-up for the whole process.
// SPDX-License-Identifier: MIT
#pragma once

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

}  // namespace app
