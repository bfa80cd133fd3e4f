// The run: options, request, response file, report, removal.
// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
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
#include "weather/decode_on_own_stack.h"

namespace app {
namespace {

// The steps after the request: the reply through weather.json, the
// report, and what the removal found.
int reportReply(ResponseFile& file, std::string body, std::ostream& out,
                bool styled, std::time_t now) {
  if (const std::optional<Error> error = file.write(body)) fatal(*error);
  // Frees the body (assigning an empty string would keep its buffer): only
  // what is read back from weather.json is decoded.
  std::string().swap(body);
  Result<Reading> reading = file.readBack();
  if (reading.error) fatal(*reading.error);

  weather::WeatherAPI record;
  if (reading.value.readError) {
    out << reading.value.readError->text << '\n';
    out << "Cannot load weather.json file!\n";
  } else {
    weather::decodeOnOwnStack(reading.value.text, record);
  }
  std::string().swap(reading.value.text);
  report::printWeather(out, record, styled, now);
  if (reading.value.removeError) fatal(*reading.value.removeError);
  // A reply without conditions has nothing to report: not a success.
  return record.Weather.empty() ? 1 : 0;
}

// A core dump would hold the key (in the URL, the arguments and the
// environment), and cores are collected and shared in bug reports.
void noCoreDumps() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
  limit.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &limit);
}

}  // namespace

int runWeather(const CommandLine& commandLine, const Fetch& fetch,
               std::ostream& out, std::ostream& err, bool styled,
               std::time_t now) {
  err << commandLine.messages;  // also a warning when the run goes on
  if (commandLine.status) return *commandLine.status;
  const Options& options = commandLine.options;

  // No request is spent on a run that could not keep its reply.
  ResponseFile file(err);
  if (const std::optional<Error> error = file.checkName()) fatal(*error);
  if (const std::optional<Error> error = file.makePrivateFile()) fatal(*error);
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
    return reportReply(file, std::move(page.value.body), out, styled, now);
  } catch (const std::bad_alloc&) {
    fatal("out of memory");
  }
}

int run(int argc, char** argv) {
  noCoreDumps();
  // Then the process list shows the key only until it is read.
  const CommandLine commandLine = readCommandLine(
      std::span<char* const>(argv, static_cast<std::size_t>(argc)),
      std::getenv(kKeyVariable));
  guardStandardDescriptors();
  // A reader that goes away (weather | head -1) makes the write fail with
  // EPIPE, which the run reports, instead of ending it without a word; a
  // file-size limit (ulimit -f) makes the reply's write fail with EFBIG, so
  // that the run removes its file.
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
