// Which certificates the request trusts.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

/// Certificates to verify servers against; an empty field means none.
struct TrustStore {
  std::string file;
  std::string dir;

  bool operator==(const TrustStore&) const = default;
};

/// certFile and certDir (SSL_CERT_FILE, SSL_CERT_DIR), when either is
/// non-empty, are the trust store instead of the system's. Otherwise
/// systemDir, the system's hashed certificate directory, when it holds at
/// least one hashed link: OpenSSL then loads only the certificates a
/// handshake needs, where the bundle would be parsed whole (about 140
/// certificates, most of a run's time). nullopt, for libcurl's built-in
/// default (the bundle), when systemDir is null, missing or holds no such
/// link.
std::optional<TrustStore> chooseTrustStore(std::string_view certFile,
                                           std::string_view certDir,
                                           const char* systemDir);

}  // namespace app
