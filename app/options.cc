// Option reading: -city, -code, -api, help requests and argument errors.
// SPDX-License-Identifier: MIT
#include "app/options.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>
#include <vector>

#include "app/redaction.h"

namespace app {
namespace {

// clang-format 14 and 19 space a pointer-to-member declarator differently,
// but agree on this alias.
using TextOption = std::string Options::*;

struct OptionEntry {
  std::string_view name;
  std::string_view defaultValue;
  std::string_view usage;
  TextOption value;
};

// In name order, the order of the usage listing.
constexpr std::array<OptionEntry, 3> kOptions{{
    {"api", "none", "Enter you api key here", &Options::api},
    {"city", "London", "Enter city e.g. London", &Options::city},
    {"code", "uk", "Enter Code e.g. uk", &Options::code},
}};
static_assert(std::is_sorted(kOptions.begin(), kOptions.end(),
                             [](const OptionEntry& a, const OptionEntry& b) {
                               return a.name < b.name;
                             }));

const OptionEntry* findOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions)
    if (entry.name == name) return &entry;
  return nullptr;
}

// The usage listing shows each default in double quotes, where a quote, a
// backslash or a control byte would need a backslash escape; the defaults
// hold none of them, so plain quotes show them exactly.
constexpr bool needsNoEscape(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
}
static_assert(std::all_of(kOptions.begin(), kOptions.end(),
                          [](const OptionEntry& entry) {
                            return needsNoEscape(entry.defaultValue);
                          }));

int argumentError(std::ostream& err, std::string_view programPath,
                  std::string_view message, std::string_view subject) {
  err << message << subject << '\n';
  writeUsage(err, programPath);
  return 2;
}

struct Reading {
  std::optional<int> status;   // set when the run ends here
  std::size_t stop = 0;        // the first argument not taken as an option
  std::vector<char*> secrets;  // the -api values read
};

Reading readArguments(std::span<char* const> args, Options& options,
                      std::ostream& err) {
  const std::string_view programPath = args.empty() ? "" : args[0];
  Reading reading;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option, or "-"
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is dropped
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      reading.status = argumentError(err, programPath,
                                     "bad flag syntax: ", shownArgument(arg));
      break;
    }

    const std::size_t equals = name.find('=');
    const bool hasValue = equals != std::string_view::npos;
    if (hasValue) name = name.substr(0, equals);

    const OptionEntry* option = findOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        writeUsage(err, programPath);
        reading.status = 0;
      } else {
        reading.status = argumentError(
            err, programPath, "flag provided but not defined: -", name);
      }
      break;
    }

    char* valueText = nullptr;
    if (hasValue) {
      valueText = args[i] + dashes + equals + 1;
    } else if (i + 1 < args.size()) {
      valueText = args[++i];
    } else {
      reading.status =
          argumentError(err, programPath, "flag needs an argument: -", name);
      break;
    }
    options.*(option->value) = valueText;
    if (option->value == &Options::api) {
      options.keySource = KeySource::kOption;
      reading.secrets.push_back(valueText);
    }
  }
  reading.stop = i;
  return reading;
}

/// The line that says which arguments reading left, or "" when it took
/// them all. It names the first as shownStrayWord shows it.
std::string strayWarning(std::span<char* const> args, std::size_t stop,
                         std::initializer_list<std::string_view> keys) {
  std::size_t first = stop;
  // "--" itself is the documented end of the options, not a stray word.
  if (first < args.size() && std::string_view(args[first]) == "--") ++first;
  if (first >= args.size()) return "";
  const std::string_view before = first >= 2 ? args[first - 1] : "";
  return "weather: ignoring \"" + shownStrayWord(args[first], before, keys) +
         "\" and what follows; put a value with spaces in quotes\n";
}

}  // namespace

void writeUsage(std::ostream& err, std::string_view programPath) {
  err << "Usage of " << programPath << ":\n";
  for (const OptionEntry& entry : kOptions) {
    err << "  -" << entry.name << " string\n    \t" << entry.usage;
    if (!entry.defaultValue.empty())
      err << " (default \"" << entry.defaultValue << "\")";
    err << '\n';
  }
}

std::optional<int> readOptions(std::span<char* const> args,
                               const char* environmentKey, Options& options,
                               std::ostream& err) {
  options = Options{};
  for (const OptionEntry& entry : kOptions)
    options.*(entry.value) = entry.defaultValue;
  if (environmentKey != nullptr && *environmentKey != '\0') {
    options.api = environmentKey;
    options.keySource = KeySource::kEnvironment;
  }

  // Everything is decided from the arguments as received; only then is
  // anything blanked.
  Reading reading = readArguments(args, options, err);
  if (!reading.status) {
    const std::string_view given = options.keySource == KeySource::kNone
                                       ? std::string_view()
                                       : std::string_view(options.api);
    err << strayWarning(args, reading.stop,
                        {given, environmentKey ? environmentKey : ""});
  }
  blankKeys(args, reading.stop, reading.secrets);
  return reading.status;
}

CommandLine readCommandLine(std::span<char* const> args,
                            const char* environmentKey) {
  CommandLine commandLine;
  std::ostringstream messages;
  commandLine.status =
      readOptions(args, environmentKey, commandLine.options, messages);
  commandLine.messages = std::move(messages).str();
  return commandLine;
}

}  // namespace app
