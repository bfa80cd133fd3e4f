// The run: options, request, response file, report, removal.
#include "app/run.h"

#include <csignal>
#include <utility>

#include "app/curl_global.h"
#include "app/fatal.h"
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

int runWeather(std::span<char* const> args, const Fetch& fetch,
               std::ostream& out, std::ostream& err, bool styled,
               std::time_t now) {
  Options options;
  if (const std::optional<int> status = readOptions(args, options, err))
    return *status;

  Result<Page> page = fetch(buildRequestUrl(options), options.api, out);
  if (page.error) {
    out << "4xx error, please try again!\n";
    return 1;
  }
  const ResponseFile file = createFile(page.value.body);
  page.value.body = std::string();  // Only the file's copy is read back.

  const Result<weather::WeatherAPI> loaded = loadJson(file, out);
  if (loaded.error) out << "Cannot load weather.json file!\n";
  report::printWeather(out, loaded.value, styled, now);
  removeFile(file);
  // A reply without conditions has nothing to report: not a success.
  return loaded.value.Weather.empty() ? 1 : 0;
}

int run(int argc, char** argv) {
  guardStandardDescriptors();
  // A reader that goes away (weather | head -1) must not kill the run before
  // it removes the response file: the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  removeFilesOnSignal();
  report::useLocalZone();
  const bool styled = report::stylingWanted();
  const CurlGlobal curl;

  const int status = runWeather(
      std::span<char* const>(argv, static_cast<std::size_t>(argc)), loadWebPage,
      standardOutput(), standardError(), styled, std::time(nullptr));
  standardError().flush();
  if (const int errnum = flushStandardOutput(); errnum != 0)
    fatal("failed writing to standard output: " + errorText(errnum));
  return status;
}

}  // namespace app
