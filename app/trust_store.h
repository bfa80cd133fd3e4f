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

/// The trust store of a request, and the one to try once more with when
/// the first cannot verify the server's certificate.
struct TrustChoice {
  TrustStore store;
  std::optional<TrustStore> fallback;

  bool operator==(const TrustChoice&) const = default;
};

/// certFile and certDir (SSL_CERT_FILE, SSL_CERT_DIR), when either is
/// non-empty, are the trust store instead of the system's, with no
/// fallback. Otherwise builtIn.dir, the system's hashed certificate
/// directory that libcurl was built with, when it holds at least one hashed
/// link: OpenSSL then loads only the certificates a handshake needs, where
/// the bundle would be parsed whole (about 140 certificates, most of a
/// run's time). Its fallback is builtIn, libcurl's own default with its
/// bundle, when builtIn.file is not empty: a certificate added to the
/// bundle by hand has no hashed link. When builtIn.dir is empty, missing or
/// holds no such link, builtIn itself, with no fallback.
TrustChoice chooseTrustStore(std::string_view certFile,
                             std::string_view certDir,
                             const TrustStore& builtIn);

}  // namespace app
