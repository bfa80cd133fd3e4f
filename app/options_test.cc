// Tests of option reading: values, help requests, argument errors, blanking.
// SPDX-License-Identifier: MIT
#include "app/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace app {
namespace {

constexpr std::string_view kUsage =
    "Usage of ./w:\n"
    "  -api string\n"
    "    \tEnter you api key here (default \"none\")\n"
    "  -city string\n"
    "    \tEnter city e.g. London (default \"London\")\n"
    "  -code string\n"
    "    \tEnter Code e.g. uk (default \"uk\")\n";

// An argument vector in writable memory, as the process receives it.
class Args {
 public:
  Args(std::initializer_list<std::string_view> args) {
    for (std::string_view arg : args)
      storage_.emplace_back(arg.begin(), arg.end());
    for (std::vector<char>& arg : storage_) {
      arg.push_back('\0');
      pointers_.push_back(arg.data());
    }
  }
  std::span<char* const> span() const { return pointers_; }
  std::size_t size() const { return storage_.size(); }
  std::string_view at(std::size_t i) const { return storage_[i].data(); }
  // The bytes of argument i, NULs included, without the terminator.
  std::string raw(std::size_t i) const {
    return {storage_[i].begin(), storage_[i].end() - 1};
  }

 private:
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

struct Outcome {
  std::optional<int> status;
  std::string err;
  Options options;
};

Outcome read(const Args& args, const char* environmentKey = nullptr) {
  Outcome outcome;
  std::ostringstream err;
  outcome.status =
      readOptions(args.span(), environmentKey, outcome.options, err);
  outcome.err = err.str();
  return outcome;
}

TEST(Options, ReadsValuesInEveryWrittenForm) {
  struct Case {
    Args args;
    Options want;
    std::string_view stray = "";  // the word the warning names
  };
  const Case kCases[] = {
      {{"./w"}, {"London", "uk", "none"}},
      {{"./w", "-city", "Paris", "-code", "fr", "-api", "K"},
       {"Paris", "fr", "K"}},
      {{"./w", "--city=Paris", "--code", "fr"}, {"Paris", "fr", "none"}},
      {{"./w", "-city="}, {"", "uk", "none"}},
      {{"./w", "-city=a=b"}, {"a=b", "uk", "none"}},
      // The value is the whole next argument, whatever it looks like.
      {{"./w", "-city", "-code"}, {"-code", "uk", "none"}},
      {{"./w", "-city", "--", "-code", "x"}, {"--", "x", "none"}},
      {{"./w", "-city", ""}, {"", "uk", "none"}},
      // A later occurrence wins.
      {{"./w", "-city", "A", "--city=B"}, {"B", "uk", "none"}},
      // Reading stops at a non-option, at "-" and at "--", and says so.
      {{"./w", "-city", "A", "Paris", "-code", "fr"},
       {"A", "uk", "none"},
       "Paris"},
      {{"./w", "-", "-city", "B"}, {"London", "uk", "none"}, "-"},
      {{"./w", "--", "-city", "B"}, {"London", "uk", "none"}, "-city"},
      {{"./w", "--", "-x"}, {"London", "uk", "none"}, "-x"},
      {{"./w", "Paris", "-x"}, {"London", "uk", "none"}, "Paris"},
      {{"./w", "-code", "fr", "--"}, {"London", "fr", "none"}},
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args);
    SCOPED_TRACE(c.args.at(c.args.span().size() - 1));
    EXPECT_EQ(got.status, std::nullopt);
    EXPECT_EQ(got.err, c.stray.empty()
                           ? ""
                           : "weather: ignoring \"" + std::string(c.stray) +
                                 "\" and what follows; put a value with "
                                 "spaces in quotes\n");
    EXPECT_EQ(got.options.city, c.want.city);
    EXPECT_EQ(got.options.code, c.want.code);
    EXPECT_EQ(got.options.api, c.want.api);
  }
}

TEST(Options, HelpAndArgumentErrorsEndTheRunWithTheListing) {
  struct Case {
    Args args;
    int status;
    std::string message;  // the line before the listing
  };
  const Case kCases[] = {
      {{"./w", "-h"}, 0, ""},
      {{"./w", "-help"}, 0, ""},
      {{"./w", "--help"}, 0, ""},
      {{"./w", "-help=yes"}, 0, ""},
      {{"./w", "--h="}, 0, ""},
      {{"./w", "-city", "Paris", "-h"}, 0, ""},
      {{"./w", "-h", "-x"}, 0, ""},  // where it stands: nothing after is read
      {{"./w", "-x"}, 2, "flag provided but not defined: -x\n"},
      {{"./w", "--colour=on"}, 2, "flag provided but not defined: -colour\n"},
      {{"./w", "-City", "x"}, 2, "flag provided but not defined: -City\n"},
      {{"./w", "-help-me"}, 2, "flag provided but not defined: -help-me\n"},
      {{"./w", "-city"}, 2, "flag needs an argument: -city\n"},
      {{"./w", "-code", "fr", "--api"}, 2, "flag needs an argument: -api\n"},
      {{"./w", "---city=Paris"}, 2, "bad flag syntax: ---city=Paris\n"},
      {{"./w", "-=x"}, 2, "bad flag syntax: -=x\n"},
      {{"./w", "--=x"}, 2, "bad flag syntax: --=x\n"},
      {{"./w", "---"}, 2, "bad flag syntax: ---\n"},
      // An argument named api shows no value, whatever its dashes and case.
      {{"./w", "---api=SECRET"}, 2, "bad flag syntax: ---api=***\n"},
      {{"./w", "---API=SECRET"}, 2, "bad flag syntax: ---API=***\n"},
      {{"./w", "-----aPi=a=b"}, 2, "bad flag syntax: -----aPi=***\n"},
      {{"./w", "---api="}, 2, "bad flag syntax: ---api=***\n"},
      {{"./w", "-city", "x", "---api", "SECRET"},
       2,
       "bad flag syntax: ---api\n"},
      {{"./w", "---apikey=x"}, 2, "bad flag syntax: ---apikey=x\n"},
      {{"./w", "---city=api=x"}, 2, "bad flag syntax: ---city=api=x\n"},
      {{"./w", "-API=SECRET"}, 2, "flag provided but not defined: -API\n"},
      // The first unreadable argument decides; later ones are not looked at.
      {{"./w", "-x", "-h"}, 2, "flag provided but not defined: -x\n"},
      {{"./w", "---h", "-x"}, 2, "bad flag syntax: ---h\n"},
      {{"./w", "-city=Paris", "-y=1", "-city"},
       2,
       "flag provided but not defined: -y\n"},
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args);
    SCOPED_TRACE(c.args.at(c.args.size() - 1));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.message + std::string(kUsage));
  }
}

// The first word left unread is named, unless it is or may be a key; the
// values read stay as they were.
TEST(Options, WarnsOfTheFirstWordLeftUnread) {
  struct Case {
    Args args;
    const char* environmentKey;
    std::optional<std::string_view> shown;  // in the warning's quotes
    std::string_view city;
  };
  const std::string hexKey(32, 'a');
  const std::string longerHex = hexKey + "0";
  const Case kCases[] = {
      {{"./w", "-city", "New", "York", "-code", "us"}, nullptr, "York", "New"},
      {{"./w", "-city", "New", "York"}, nullptr, "York", "New"},
      {{"./w", "-city", "New York", "-code", "us"},
       nullptr,
       std::nullopt,
       "New York"},
      // A stray word before -api KEY, and one after it.
      {{"./w", "-city", "New", "York", "-api", "K3Ys3cr3t"},
       nullptr,
       "York",
       "New"},
      {{"./w", "-api", "K3Ys3cr3t", "York", "-code", "us"},
       nullptr,
       "York",
       "London"},
      // Words that are or may be a key.
      {{"./w", "-city", "-api", "K3Ys3cr3t"}, nullptr, "***", "-api"},
      {{"./w", "-city", "--API", "K3Ys3cr3t"}, nullptr, "***", "--API"},
      {{"./w", "-city", "---aPi", "K3Ys3cr3t"}, nullptr, "***", "---aPi"},
      {{"./w", "-city", "Api", "K3Ys3cr3t"}, nullptr, "***", "Api"},
      {{"./w", "-city", "-apis", "K3Ys3cr3t"}, nullptr, "K3Ys3cr3t", "-apis"},
      {{"./w", "--", "-api=K3Ys3cr3t", "-x"}, nullptr, "-api=***", "London"},
      {{"./w", "--", "--Api=K3Ys3cr3t"}, nullptr, "--Api=***", "London"},
      {{"./w", "api=K3Ys3cr3t"}, nullptr, "api=***", "London"},
      {{"./w", "-api", "K3Ys3cr3t", "K3Ys3cr3t"}, nullptr, "***", "London"},
      {{"./w", "ENV-K3Y"}, "ENV-K3Y", "***", "London"},
      {{"./w", "-city", "Oslo", hexKey}, nullptr, "***", "Oslo"},
      {{"./w", "-city", "Oslo", longerHex}, nullptr, longerHex, "Oslo"},
      // Made safe for the terminal; an empty word is still a word.
      {{"./w", "x\x1b[2J\xff"}, nullptr, "x\uFFFD[2J\uFFFD", "London"},
      {{"./w", "x\u202Eexe.y"}, nullptr, "x\uFFFDexe.y", "London"},
      {{"./w", ""}, nullptr, "", "London"},
      // Help and errors end the run with the listing alone.
      {{"./w", "-h", "York"}, nullptr, std::nullopt, "London"},
  };
  for (const Case& c : kCases) {
    Outcome got = read(c.args, c.environmentKey);
    SCOPED_TRACE(c.args.at(c.args.size() - 1));
    if (got.status == 0) got.err.erase(0, kUsage.size());
    EXPECT_EQ(got.err, c.shown
                           ? "weather: ignoring \"" + std::string(*c.shown) +
                                 "\" and what follows; put a value with "
                                 "spaces in quotes\n"
                           : "");
    EXPECT_EQ(got.options.city, c.city);
  }
}

TEST(Options, UsageNamesTheProgramAsStarted) {
  std::ostringstream err;
  writeUsage(err, "/usr/local/bin/weather");
  EXPECT_EQ(err.str().substr(0, err.str().find('\n') + 1),
            "Usage of /usr/local/bin/weather:\n");
  EXPECT_EQ(err.str().substr(err.str().find('\n')),
            std::string(kUsage.substr(kUsage.find('\n'))));
}

TEST(Options, TheKeyComesFromTheOptionElseFromTheEnvironment) {
  struct Case {
    Args args;
    const char* environmentKey;
    std::string api;
    KeySource source;
  };
  const Case kCases[] = {
      {{"./w"}, nullptr, "none", KeySource::kNone},
      {{"./w"}, "", "none", KeySource::kNone},
      {{"./w"}, "ENV-KEY", "ENV-KEY", KeySource::kEnvironment},
      {{"./w", "-city", "Oslo"}, "ENV-KEY", "ENV-KEY", KeySource::kEnvironment},
      {{"./w", "-api", "K"}, nullptr, "K", KeySource::kOption},
      {{"./w", "-api", "K"}, "ENV-KEY", "K", KeySource::kOption},
      // The option wins whatever its value.
      {{"./w", "--api=none"}, "ENV-KEY", "none", KeySource::kOption},
      {{"./w", "-api", ""}, "ENV-KEY", "", KeySource::kOption},
      {{"./w", "-api", ""}, nullptr, "", KeySource::kOption},
      // An -api that reading never reaches gives no key.
      {{"./w", "Oslo", "-api", "K"},
       "ENV-KEY",
       "ENV-KEY",
       KeySource::kEnvironment},
      {{"./w", "--", "-api", "K"}, nullptr, "none", KeySource::kNone},
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args, c.environmentKey);
    SCOPED_TRACE(c.args.at(c.args.size() - 1));
    EXPECT_EQ(got.status, std::nullopt);
    EXPECT_EQ(got.options.api, c.api);
    EXPECT_EQ(got.options.keySource, c.source);
  }
}

TEST(Options, BlanksKeysInTheArgumentMemoryAfterReading) {
  struct Case {
    Args args;
    std::vector<std::string> want;  // every argument's bytes afterwards
    std::string api;                // the key read
  };
  const std::string k3(3, '\0');
  const std::string k6(6, '\0');
  const Case kCases[] = {
      // Every -api value read, and nothing else: the city keeps its text.
      {{"./w", "-api", "SECRET", "--api=OTHER", "-city", "SECRET"},
       {"./w", "-api", k6, "--api=" + std::string(5, '\0'), "-city", "SECRET"},
       "OTHER"},
      // A key that looks like an option is a key like any other.
      {{"./w", "-api", "-api", "-city", "KEY"},
       {"./w", "-api", std::string(4, '\0'), "-city", "KEY"},
       "-api"},
      // After a stray word, "-", "--", help or an error, each key-like
      // argument is blanked, decided from the arguments as received: the
      // blanked "-api" still marks the argument after it.
      {{"./w", "-city", "Paris", "extra", "-api", "KEY", "--api=KEY", "-code",
        "fr"},
       {"./w", "-city", "Paris", "extra", "-api", k3, "--api=" + k3, "-code",
        "fr"},
       "none"},
      {{"./w", "x", "-api", "-api", "KEY", "-api=KEY", "--api", "KEY"},
       {"./w", "x", "-api", std::string(4, '\0'), k3, "-api=" + k3, "--api",
        k3},
       "none"},
      {{"./w", "-", "--api", "KEY"}, {"./w", "-", "--api", k3}, "none"},
      {{"./w", "--", "-api=KEY"}, {"./w", "--", "-api=" + k3}, "none"},
      {{"./w", "-h", "-api", "KEY"}, {"./w", "-h", "-api", k3}, "none"},
      {{"./w", "-x", "-api=KEY"}, {"./w", "-x", "-api=" + k3}, "none"},
      // "-api" taken as the city's value still marks what follows.
      {{"./w", "-city", "-api", "KEY"}, {"./w", "-city", "-api", k3}, "none"},
      // Every argument the warning takes for an api option, whatever its
      // letter case and dashes, though reading would take none of them.
      {{"./w", "-city", "Paris", "extra", "-API", "K3yS3cr3tValue"},
       {"./w", "-city", "Paris", "extra", "-API", std::string(14, '\0')},
       "none"},
      {{"./w", "x", "--Api", "KEY", "---api=KEY", "api=KEY", "---aPI", "KEY",
        "API", "KEY"},
       {"./w", "x", "--Api", k3, "---api=" + k3, "api=" + k3, "---aPI", k3,
        "API", k3},
       "none"},
      {{"./w", "-API", "KEY"}, {"./w", "-API", k3}, "none"},  // an error
      // Other names are no key's: they stay as they are.
      {{"./w", "x", "-apikey=KEY", "-api-", "KEY", "-ap", "KEY", "-xapi=KEY",
        "apis", "KEY"},
       {"./w", "x", "-apikey=KEY", "-api-", "KEY", "-ap", "KEY", "-xapi=KEY",
        "apis", "KEY"},
       "none"},
      {{"-api", "KEY"}, {"-api", "KEY"}, "none"},  // the program path
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args);
    SCOPED_TRACE(c.args.at(c.args.size() - 1));
    EXPECT_EQ(got.options.api, c.api);
    ASSERT_EQ(c.args.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(c.args.raw(i), c.want[i]) << "argument " << i;
  }
}

TEST(Options, ReadCommandLineKeepsTheMessagesForLater) {
  const Args help{"./w", "-city", "Paris", "-h", "-api", "KEY"};
  const CommandLine ended = readCommandLine(help.span(), "ENV-KEY");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.messages, kUsage);
  EXPECT_EQ(help.raw(5), std::string(3, '\0'));

  const Args run{"./w", "-city", "Paris", "-api", "KEY"};
  const CommandLine goes = readCommandLine(run.span(), "ENV-KEY");
  EXPECT_EQ(goes.status, std::nullopt);
  EXPECT_EQ(goes.messages, "");
  EXPECT_EQ(goes.options.city, "Paris");
  EXPECT_EQ(goes.options.api, "KEY");
  EXPECT_EQ(goes.options.keySource, KeySource::kOption);
  EXPECT_EQ(run.raw(4), std::string(3, '\0'));

  const Args stray{"./w", "-city", "New", "York", "-api", "KEY"};
  const CommandLine warned = readCommandLine(stray.span(), nullptr);
  EXPECT_EQ(warned.status, std::nullopt);
  EXPECT_EQ(warned.messages,
            "weather: ignoring \"York\" and what follows; put a value with "
            "spaces in quotes\n");
  EXPECT_EQ(stray.raw(5), std::string(3, '\0'));
}

}  // namespace
}  // namespace app
