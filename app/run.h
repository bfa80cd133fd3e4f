// The run: options, request, response file, report, removal.
#pragma once

#include <ctime>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/error.h"
#include "app/fetch.h"

namespace app {

/// Fetches a URL, which carries the key, and gives its reply; loadWebPage
/// in the program, a fake in tests.
using Fetch = std::function<Result<Page>(
    const std::string& url, const std::string& key, std::ostream& out)>;

/// One run with its steps in order. Returns the exit status; fatal file
/// errors end the process from inside.
int runWeather(std::span<char* const> args, const Fetch& fetch,
               std::ostream& out, std::ostream& err, bool styled,
               std::time_t now);

/// The program's entry: sets up the process, then runWeather with the real
/// network, standard streams, style decision and clock.
int run(int argc, char** argv);

}  // namespace app
