// Option reading: -city, -code, -api, help requests and argument errors.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace app {

struct Options {
  std::string city = "London";
  std::string code = "uk";
  std::string api = "none";
};

/// Reads args (element 0 is the program path) into options, one or two
/// dashes per option, the value after '=' or as the whole next argument.
/// Stops at the first argument that is not an option, at "-", and at "--".
/// Returns the exit status when the run ends here (0 after a help request,
/// 2 after an argument error, having written the message and the usage
/// listing to err), or nullopt to go on. The -api value is blanked in args'
/// own memory once read, so the process list no longer shows it.
std::optional<int> readOptions(std::span<char* const> args, Options& options,
                               std::ostream& err);

/// Writes the usage listing for a program started as programPath.
void writeUsage(std::ostream& err, std::string_view programPath);

}  // namespace app
