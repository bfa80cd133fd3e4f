// Failures as values: system error texts.
// SPDX-License-Identifier: MIT
#include "app/error.h"

#include <cerrno>
#include <cstring>

#include "util/ascii.h"

namespace app {

std::string errorText(int errnum) {
  std::string text = std::strerror(errnum);
  for (char& c : text) c = util::toLowerAscii(c);
  return text;
}

Error systemError(std::string_view op, std::string_view path) {
  const int errnum = errno;
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errorText(errnum);
  return {std::move(text)};
}

}  // namespace app
