// Option reading: -city, -code, -api, help requests and argument errors.
#include "app/options.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace app {
namespace {

struct OptionEntry {
  std::string_view name;
  std::string_view defaultValue;
  std::string_view usage;
  std::string Options::*value;
  bool secret;  // blanked in the argument memory once read
};

// Registered in this order; the usage listing sorts them by name.
constexpr std::array<OptionEntry, 3> kOptions{{
    {"city", "London", "Enter city e.g. London", &Options::city, false},
    {"code", "uk", "Enter Code e.g. uk", &Options::code, false},
    {"api", "none", "Enter you api key here", &Options::api, true},
}};

const OptionEntry* findOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Double-quoted, with backslash escapes for quotes, backslashes and control
// bytes. The defaults are fixed ASCII texts, so bytes above 0x7E pass as
// they are.
std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

// Overwrites a secret in the process's own argument memory, so that ps and
// /proc/PID/cmdline stop showing it. The value has been copied by then.
void blank(char* text) {
  std::memset(text, 0, std::strlen(text));
}

int argumentError(std::ostream& err, std::string_view programPath,
                  std::string_view message, std::string_view subject) {
  err << message << subject << '\n';
  writeUsage(err, programPath);
  return 2;
}

}  // namespace

void writeUsage(std::ostream& err, std::string_view programPath) {
  std::array<const OptionEntry*, kOptions.size()> sorted{};
  std::transform(kOptions.begin(), kOptions.end(), sorted.begin(),
                 [](const OptionEntry& entry) { return &entry; });
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionEntry* a, const OptionEntry* b) {
              return a->name < b->name;
            });
  err << "Usage of " << programPath << ":\n";
  for (const OptionEntry* entry : sorted) {
    err << "  -" << entry->name << " string\n    \t" << entry->usage;
    if (!entry->defaultValue.empty())
      err << " (default " << quote(entry->defaultValue) << ')';
    err << '\n';
  }
}

std::optional<int> readOptions(std::span<char* const> args, Options& options,
                               std::ostream& err) {
  const std::string_view programPath = args.empty() ? "" : args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option, or "-"
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is dropped
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return argumentError(err, programPath, "bad flag syntax: ", arg);

    const std::size_t equals = name.find('=');
    const bool hasValue = equals != std::string_view::npos;
    if (hasValue) name = name.substr(0, equals);

    const OptionEntry* option = findOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        writeUsage(err, programPath);
        return 0;
      }
      return argumentError(err, programPath, "flag provided but not defined: -",
                           name);
    }

    char* valueText = nullptr;
    if (hasValue) {
      valueText = args[i] + dashes + equals + 1;
    } else if (i + 1 < args.size()) {
      valueText = args[++i];
    } else {
      return argumentError(err, programPath, "flag needs an argument: -", name);
    }
    options.*(option->value) = valueText;
    if (option->secret) blank(valueText);
  }
  return std::nullopt;
}

}  // namespace app
