// Failures as values: system error texts, and fatal log lines.
// SPDX-License-Identifier: MIT
#include "app/error.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/output.h"
#include "report/local_time.h"
#include "util/ascii.h"

namespace app {

std::string errorText(int errnum) {
  // Copied before it is changed: the buffer belongs to the C library, and a later strerror call
  // may overwrite it.
  std::string text = std::strerror(errnum);
  for (char& c : text) c = util::toLowerAscii(c);
  return text;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errorText(errnum);
  return {std::move(text), {}};
}

namespace {

[[noreturn]] void fatalWithNote(std::string_view message,
                                std::string_view note) {
  // Flushed first, so that earlier output comes before the fatal line where both streams share a
  // terminal.
  flushStandardOutput();
  std::string line =
      report::formatLocalTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S");
  line += ' ';
  line += message;
  // The time stamp and blank come first, so line is not empty here even when message is.
  if (line.back() != '\n') line += '\n';
  if (!note.empty()) {
    line += note;
    line += '\n';
  }
  std::ostream& err = standardError();
  err << line;
  err.flush();
  // Runs exit handlers and static destructors, but not the destructors of the callers' local
  // objects.
  std::exit(1);
}

}  // namespace

void fatal(std::string_view message) {
  fatalWithNote(message, {});
}

void fatal(const Error& error) {
  fatalWithNote(error.text, error.note);
}

}  // namespace app
