// Failures as values: system error texts.
#include "app/error.h"

#include <cerrno>
#include <cstring>

namespace app {

std::string errorText(int errnum) {
  std::string text = std::strerror(errnum);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
