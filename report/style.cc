// The report style: white and bold labels, on a terminal only.
#include "report/style.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdlib>
#include <cstring>

namespace report {

bool stylingWanted() {
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  // glibc's termios is larger than the kernel's, so the kernel's answer fits.
  struct termios attributes;
  return ioctl(1, TCGETS, &attributes) == 0;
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
