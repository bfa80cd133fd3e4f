// The report style: white and bold labels, on a terminal only.
// SPDX-License-Identifier: MIT
#include "report/style.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace report {

bool stylingWanted() {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return isatty(1) == 1;  // glibc asks with the TCGETS ioctl
}

void writeStyled(std::ostream& out, bool on, std::string_view piece) {
  if (!on) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return;
  }
  static constexpr std::string_view kStart = "\x1b[37;1m";
  static constexpr std::string_view kReset = "\x1b[0m";
  out.write(kStart.data(), static_cast<std::streamsize>(kStart.size()));
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.write(kReset.data(), static_cast<std::streamsize>(kReset.size()));
}

}  // namespace report
