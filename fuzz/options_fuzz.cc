// Fuzz target for the option reader and the key variable.
// SPDX-License-Identifier: MIT
//
// The input is split at NUL bytes: its first piece is the value of
// OWM_API_KEY (unset when empty), the rest the arguments after a fixed
// program path, through app::readOptions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "util/terminal_text.h"

namespace {

constexpr std::string_view kProgram = "/usr/local/bin/weather";

[[noreturn]] void fail(const char* what, std::string_view text = {}) {
  std::fprintf(stderr, "options_fuzz: %s: \"", what);
  for (char c : text) {
    if ((c >= 0x20 && c < 0x7F && c != '"' && c != '\\') || c == '\n') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c & 0xff);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

/// A run of bytes in the argument memory.
struct Span {
  std::size_t offset = 0;  // into the argument memory
  std::size_t size = 0;
};

/// What reading the arguments should give, by the reading rules written
/// out once more, the plain way.
struct Expected {
  std::optional<int> status;
  std::string message;  // the error line, without its line end
  std::string warning;  // the line for arguments left unread, if any
  app::Options options;
  std::vector<Span> blanked;  // every key the argument memory must lose
};

bool isApiName(std::string_view name) {
  if (name.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "api"[i]) return false;
  return true;
}

// A bad-syntax argument as its error line shows it.
std::string masked(std::string_view arg) {
  std::size_t dashes = 0;
  while (dashes < arg.size() && arg[dashes] == '-') ++dashes;
  const std::size_t eq = arg.find('=', dashes);
  if (eq == std::string_view::npos ||
      !isApiName(arg.substr(dashes, eq - dashes)))
    return std::string(arg);
  return std::string(arg.substr(0, eq + 1)) + "***";
}

// Reads the arguments; gives the index of the first one not taken.
std::size_t read(const std::vector<std::string_view>& args,
                 const std::vector<std::size_t>& offsets, Expected& want) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "-" || arg == "--") return i;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      want.status = 2;
      want.message = "bad flag syntax: " + masked(arg);
      return i;
    }
    std::optional<std::size_t> valueAt;  // into arg, after '='
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      valueAt = dashes + eq + 1;
      name = name.substr(0, eq);
    }
    std::string* field = name == "city"   ? &want.options.city
                         : name == "code" ? &want.options.code
                         : name == "api"  ? &want.options.api
                                          : nullptr;
    if (field == nullptr) {
      want.status = name == "h" || name == "help" ? 0 : 2;
      if (want.status == 2)
        want.message = "flag provided but not defined: -" + std::string(name);
      return i;
    }
    Span value;
    if (valueAt) {
      value = {offsets[i] + *valueAt, arg.size() - *valueAt};
    } else if (i + 1 < args.size()) {
      ++i;
      value = {offsets[i], args[i].size()};
    } else {
      want.status = 2;
      want.message = "flag needs an argument: -" + std::string(name);
      return i;
    }
    const std::string_view text = valueAt ? arg.substr(*valueAt) : args[i];
    *field = text;
    if (field == &want.options.api) {
      want.options.keySource = app::KeySource::kOption;
      want.blanked.push_back(value);
    }
  }
  return args.size();
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The line naming the first argument reading left ("--" is no such word),
// with a word that is or may be a key shown as ***.
std::string warning(const std::vector<std::string_view>& args, std::size_t stop,
                    std::string_view environmentKey, const Expected& want) {
  std::size_t first = stop;
  if (first < args.size() && args[first] == "--") ++first;
  if (first >= args.size()) return "";
  const std::string_view word = args[first];
  bool mayBeKey = false;
  if (first >= 2) {
    std::string_view before = args[first - 1];
    const std::size_t dashes =
        std::min(before.find_first_not_of('-'), before.size());
    mayBeKey = isApiName(before.substr(dashes));
  }
  if (word.size() == 32) {
    std::size_t hex = 0;
    for (char c : word) hex += isHex(c) ? 1 : 0;
    mayBeKey = mayBeKey || hex == 32;
  }
  if (!word.empty() && (word == environmentKey ||
                        (want.options.keySource != app::KeySource::kNone &&
                         word == want.options.api)))
    mayBeKey = true;
  const std::string shown = mayBeKey ? "***" : masked(word);
  return "weather: ignoring \"" + util::safeRawText(shown) +
         "\" and what follows; put a value with spaces in quotes\n";
}

Expected model(const std::vector<std::string_view>& args,
               const std::vector<std::size_t>& offsets,
               std::string_view environmentKey) {
  Expected want;
  want.options = {"London", "uk", "none", app::KeySource::kNone};
  if (!environmentKey.empty()) {
    want.options.api = environmentKey;
    want.options.keySource = app::KeySource::kEnvironment;
  }
  const std::size_t stop = read(args, offsets, want);
  if (!want.status) want.warning = warning(args, stop, environmentKey, want);
  // Where reading never gets, what names api in any letter case, with any
  // dashes, marks a key too.
  for (std::size_t i = stop; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const std::size_t dashes = std::min(arg.find_first_not_of('-'), arg.size());
    const std::size_t eq = arg.find('=', dashes);
    if (eq != std::string_view::npos &&
        isApiName(arg.substr(dashes, eq - dashes)))
      want.blanked.push_back({offsets[i] + eq + 1, arg.size() - eq - 1});
    // The program path is no option.
    if (i < 2) continue;
    const std::string_view before = args[i - 1];
    const std::size_t beforeDashes =
        std::min(before.find_first_not_of('-'), before.size());
    if (isApiName(before.substr(beforeDashes)))
      want.blanked.push_back({offsets[i], arg.size()});
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The variable's value, then the arguments: they lie one after another in
  // one block, each ended by a NUL, as the process receives them; an
  // unterminated last piece is one more.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t keyEnd = std::min(input.find('\0'), size);
  const std::string environmentKey(input.substr(0, keyEnd));
  const std::string_view rest =
      keyEnd < size ? input.substr(keyEnd + 1) : std::string_view();
  std::vector<char> memory(kProgram.begin(), kProgram.end());
  memory.push_back('\0');
  memory.insert(memory.end(), rest.begin(), rest.end());
  if (!rest.empty() && rest.back() != '\0') memory.push_back('\0');
  const std::vector<char> original = memory;

  std::vector<std::size_t> offsets;
  std::vector<std::string_view> args;
  for (std::size_t at = 0; at < memory.size();) {
    const std::string_view arg(memory.data() + at);
    offsets.push_back(at);
    args.push_back(arg);
    at += arg.size() + 1;
  }
  std::vector<char*> pointers;
  pointers.reserve(offsets.size());
  for (std::size_t offset : offsets) pointers.push_back(memory.data() + offset);

  const Expected want = model(args, offsets, environmentKey);

  app::Options options;
  std::ostringstream err;
  const std::optional<int> status = app::readOptions(
      std::span<char* const>(pointers),
      environmentKey.empty() ? nullptr : environmentKey.c_str(), options, err);

  std::ostringstream usageStream;
  app::writeUsage(usageStream, kProgram);
  const std::string usage = usageStream.str();
  const std::string text = err.str();

  if (!status) {
    // Options: nothing written but a warning for arguments left unread,
    // and the values the rules give.
    if (text != want.warning) fail("wrong warning", text);
    if (want.status) fail("options outcome where the run should end", text);
    if (options.city != want.options.city) fail("city", options.city);
    if (options.code != want.options.code) fail("code", options.code);
    if (options.api != want.options.api) fail("api", options.api);
    if (options.keySource != want.options.keySource)
      fail("key source", options.api);
  } else if (*status == 0) {
    // Help: the usage listing and nothing else.
    if (text != usage) fail("help output is not the usage listing", text);
    if (want.status != 0) fail("help outcome where none is due", text);
  } else if (*status == 2) {
    // Error: one message line with one of the three beginnings, then the
    // usage listing.
    if (!text.ends_with(usage)) fail("error without the usage listing", text);
    const std::string_view line =
        std::string_view(text).substr(0, text.size() - usage.size());
    constexpr std::string_view kBeginnings[] = {
        "bad flag syntax: ", "flag provided but not defined: -",
        "flag needs an argument: -"};
    int matches = 0;
    for (std::string_view beginning : kBeginnings)
      matches += line.starts_with(beginning) ? 1 : 0;
    if (matches != 1 || !line.ends_with('\n'))
      fail("error line of no known kind", text);
    if (want.status != 2) fail("error outcome where none is due", text);
    if (line != want.message + '\n') fail("wrong error line", text);
  } else {
    fail("exit status other than 0 and 2");
  }

  // The argument memory, on every outcome: exactly the keys are blanked.
  std::vector<char> blanked = original;
  for (const Span& key : want.blanked)
    std::fill_n(blanked.begin() + static_cast<std::ptrdiff_t>(key.offset),
                key.size, '\0');
  if (memory != blanked)
    fail("argument memory", std::string_view(memory.data(), memory.size()));
  return 0;
}
