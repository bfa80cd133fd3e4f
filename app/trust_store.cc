// Which certificates the request trusts.
// SPDX-License-Identifier: MIT
#include "app/trust_store.h"

#include <dirent.h>

#include <memory>

#include "util/ascii.h"

namespace app {
namespace {

/// Whether name is that of a hashed certificate link: eight lower-case hex
/// digits, a dot and a decimal number (3513523f.0), as openssl rehash names
/// them.
bool isHashedCertificateName(std::string_view name) {
  constexpr std::string_view kDigits = "0123456789";
  return name.size() > 9 && name[8] == '.' &&
         name.substr(0, 8).find_first_not_of(util::kLowerHexDigits) ==
             std::string_view::npos &&
         name.substr(9).find_first_not_of(kDigits) == std::string_view::npos;
}

bool hasHashedCertificates(const char* dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir), ::closedir);
  if (!stream) return false;
  while (const dirent* entry = ::readdir(stream.get()))
    if (isHashedCertificateName(entry->d_name)) return true;
  return false;
}

}  // namespace

TrustChoice chooseTrustStore(std::string_view certFile,
                             std::string_view certDir,
                             const TrustStore& builtIn) {
  if (!certFile.empty() || !certDir.empty())
    return {{std::string(certFile), std::string(certDir)}, std::nullopt};
  if (builtIn.dir.empty() || !hasHashedCertificates(builtIn.dir.c_str()))
    return {builtIn, std::nullopt};
  std::optional<TrustStore> fallback;
  if (!builtIn.file.empty()) fallback = builtIn;
  return {{"", builtIn.dir}, fallback};
}

}  // namespace app
