// Fuzz target for the option reader: the input split into arguments at NUL
// bytes, after a fixed program path, through app::readOptions.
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

/// Where a value was read from in the argument memory.
struct Span {
  std::size_t offset = 0;  // into the argument memory
  std::size_t size = 0;
};

/// What reading the arguments should give, by the reading rules written
/// out once more, the plain way.
struct Expected {
  std::optional<int> status;
  std::string message;  // the error line, without its line end
  app::Options options;
  std::vector<Span> apiValues;  // every -api value read, in order
};

Expected model(const std::vector<std::string_view>& args,
               const std::vector<std::size_t>& offsets) {
  Expected want;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "-" || arg == "--") break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      want.status = 2;
      want.message = "bad flag syntax: " + std::string(arg);
      return want;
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
      return want;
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
      return want;
    }
    const std::string_view text = valueAt ? arg.substr(*valueAt) : args[i];
    *field = text;
    if (field == &want.options.api) want.apiValues.push_back(value);
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The arguments lie one after another in one block, each ended by a NUL,
  // as the process receives them; an unterminated last piece is one more.
  std::vector<char> memory(kProgram.begin(), kProgram.end());
  memory.push_back('\0');
  memory.insert(memory.end(), data, data + size);
  if (size > 0 && data[size - 1] != '\0') memory.push_back('\0');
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

  const Expected want = model(args, offsets);

  app::Options options;
  std::ostringstream err;
  const std::optional<int> status =
      app::readOptions(std::span<char* const>(pointers), options, err);

  std::ostringstream usageStream;
  app::writeUsage(usageStream, kProgram);
  const std::string usage = usageStream.str();
  const std::string text = err.str();

  if (!status) {
    // Options: nothing written, and the values the rules give.
    if (!text.empty()) fail("options outcome with output", text);
    if (want.status) fail("options outcome where the run should end", text);
    if (options.city != want.options.city) fail("city", options.city);
    if (options.code != want.options.code) fail("code", options.code);
    if (options.api != want.options.api) fail("api", options.api);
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

  // The argument memory: every -api value read is blanked on the options
  // outcome (on the others each of its bytes is either kept or blanked);
  // no other byte changes.
  std::vector<bool> isApi(memory.size(), false);
  for (const Span& value : want.apiValues)
    for (std::size_t i = 0; i < value.size; ++i) isApi[value.offset + i] = true;
  for (std::size_t i = 0; i < memory.size(); ++i) {
    if (!isApi[i]) {
      if (memory[i] != original[i]) fail("argument memory changed");
    } else if (memory[i] != '\0' && (!status || memory[i] != original[i])) {
      fail("api value not blanked");
    }
  }
  return 0;
}
