// Fatal log lines: a time-stamped line on standard error, then exit 1.
// SPDX-License-Identifier: MIT
#include "app/fatal.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/output.h"
#include "report/local_time.h"

namespace app {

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
