// The run: options, request, response file, report, removal.
// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "app/error.h"
#include "app/fetch.h"
#include "app/options.h"
#include "app/output.h"
#include "app/request_url.h"
#include "app/response_file.h"
#include "app/signal_cleanup.h"
#include "report/local_time.h"
#include "report/report.h"
#include "report/style.h"

namespace app {
namespace {

// The steps after the request: the response file, the report, the
// removal.
int reportReply(std::string body, std::ostream& out, bool styled,
                std::time_t now) {
  ResponseFile file = createFile(body);
  // Frees the body (assigning an empty string would keep its buffer): only
  // the file's copy is read back.
  std::string().swap(body);

  const Result<weather::WeatherAPI> loaded = loadJson(file, out);
  if (loaded.error) out << "Cannot load weather.json file!\n";
  report::printWeather(out, loaded.value, styled, now);
  removeFile(file);
  // A reply without conditions has nothing to report: not a success.
  return loaded.value.Weather.empty() ? 1 : 0;
}

}  // namespace

int runWeather(const CommandLine& commandLine, const Fetch& fetch,
               std::ostream& out, std::ostream& err, bool styled,
               std::time_t now) {
  err << commandLine.messages;  // also a warning when the run goes on
  if (commandLine.status) return *commandLine.status;
  const Options& options = commandLine.options;

  // No request is spent on a run that could not keep its reply.
  checkNameFree();
  // The default key, "none", is no secret: a line may say "none".
  const bool keyGiven = options.keySource != KeySource::kNone;
  Result<Page> page =
      fetch(buildRequestUrl(options), keyGiven ? options.api : "", out);
  if (page.error) {
    // The service refuses a missing key ("none") as an invalid one.
    if (page.value.status == 401 && !keyGiven)
      out << "no API key given: use -api KEY or set " << kKeyVariable << '\n';
    out << "4xx error, please try again!\n";
    return 1;
  }
  // Memory that runs out from here on (a reply of many megabytes under a
  // tight RLIMIT_AS) ends the run with one line, what it wrote removed.
  try {
    return reportReply(std::move(page.value.body), out, styled, now);
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  }
}

int run(int argc, char** argv) {
  // First of all: the process list shows the key only until it is read.
  const CommandLine commandLine = readCommandLine(
      std::span<char* const>(argv, static_cast<std::size_t>(argc)),
      std::getenv(kKeyVariable));
  guardStandardDescriptors();
  // A reader that goes away (weather | head -1) must not kill the run before
  // it removes its file, nor must a file-size limit (ulimit -f): the write
  // fails with EPIPE or EFBIG instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  removeFilesOnSignal();
  report::useLocalZone();
  const bool styled = report::stylingWanted();

  const int status = runWeather(commandLine, loadWebPage, standardOutput(),
                                standardError(), styled, std::time(nullptr));
  standardError().flush();
  if (const int errnum = flushStandardOutput(); errnum != 0)
    fatal("failed writing to standard output: " + errorText(errnum));
  return status;
}

}  // namespace app
