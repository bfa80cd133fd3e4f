// The run: options, request, response file, report, removal.
// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/error.h"
#include "app/fetch.h"
#include "app/options.h"

namespace app {

/// Fetches a URL and gives its reply, never showing the key (none when
/// empty); loadWebPage in the program, a fake in tests.
using Fetch = std::function<Result<Page>(
    const std::string& url, const std::string& key, std::ostream& out)>;

/// One run with its steps in order, from the command line as read (and
/// blanked) by readCommandLine, whose messages go to err first. Returns the
/// exit status; fatal file errors end the process from inside.
int runWeather(const CommandLine& commandLine, const Fetch& fetch,
               std::ostream& out, std::ostream& err, bool styled,
               std::time_t now);

/// The program's entry: reads the command line and the key from
/// OWM_API_KEY before anything else, sets up the process, then runWeather
/// with the real network, standard streams, style decision and clock.
int run(int argc, char** argv);

}  // namespace app
