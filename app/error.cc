// Failures as values: system error texts, and fatal log lines.
// SPDX-License-Identifier: MIT
#include "app/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/output.h"
#include "report/local_time.h"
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

void fatal(std::string_view message) {
  flushStandardOutput();
  std::string line =
      report::formatLocalTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  std::ostream& err = standardError();
  err << line;
  err.flush();
  std::exit(1);
}

}  // namespace app
