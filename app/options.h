// Option reading: -city, -code, -api, help requests and argument errors.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace app {

/// The environment variable that gives the key when -api is not given.
inline constexpr const char* kKeyVariable = "OWM_API_KEY";

/// Where the key came from.
enum class KeySource {
  kNone,         // neither -api nor a non-empty OWM_API_KEY: the default
  kOption,       // -api, whatever its value (also "none" or empty)
  kEnvironment,  // OWM_API_KEY
};

/// The option values. readOptions fills every field; the defaults live in
/// its option table only.
struct Options {
  std::string city;
  std::string code;
  std::string api;
  KeySource keySource = KeySource::kNone;
};

/// Reads args (element 0 is the program path) into options, one or two
/// dashes per option, the value after '=' or as the whole next argument.
/// Option names are read as spelled: -API is no option of this program.
/// Stops at the first argument that is not an option, at "-", and at "--".
/// Options not given keep their defaults; without -api the key is
/// environmentKey when that is not null and not empty.
/// Returns the exit status when the run ends here (0 after a help request,
/// 2 after an argument error, having written the message and the usage
/// listing to err), or nullopt to go on. When it goes on but reading
/// stopped before the last argument, writes to err the line
/// weather: ignoring "WORD" and what follows; put a value with spaces in quotes
/// naming the first argument left unread ("--" itself excepted) as
/// shownStrayWord shows it, with the key read and environmentKey as keys.
/// An argument error never shows a key: a bad-syntax argument shows as
/// shownArgument does. Once everything is read, blanks the keys in args'
/// own memory (blankKeys), so that the process list no longer shows them:
/// every -api value read, and, from the argument where reading stopped on,
/// every text that may be a key by apiArgument's rule. Nothing else in
/// args changes.
std::optional<int> readOptions(std::span<char* const> args,
                               const char* environmentKey, Options& options,
                               std::ostream& err);

/// What the command line gave: the options, or the exit status and the
/// text for standard error (message and usage listing) that end the run.
struct CommandLine {
  Options options;
  std::optional<int> status;
  std::string messages;
};

/// readOptions with the key from environmentKey, writing nothing: the
/// messages (a warning included) are kept for the caller to write once the
/// process is set up.
CommandLine readCommandLine(std::span<char* const> args,
                            const char* environmentKey);

/// Writes the usage listing for a program started as programPath.
void writeUsage(std::ostream& err, std::string_view programPath);

}  // namespace app
