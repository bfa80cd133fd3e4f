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

Outcome read(const Args& args) {
  Outcome outcome;
  std::ostringstream err;
  outcome.status = readOptions(args.span(), outcome.options, err);
  outcome.err = err.str();
  return outcome;
}

TEST(Options, ReadsValuesInEveryWrittenForm) {
  struct Case {
    Args args;
    Options want;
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
      // Reading stops at a non-option, at "-" and at "--".
      {{"./w", "-city", "A", "Paris", "-code", "fr"}, {"A", "uk", "none"}},
      {{"./w", "-", "-city", "B"}, {"London", "uk", "none"}},
      {{"./w", "--", "-city", "B"}, {"London", "uk", "none"}},
      {{"./w", "--", "-x"}, {"London", "uk", "none"}},
      {{"./w", "Paris", "-x"}, {"London", "uk", "none"}},
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args);
    SCOPED_TRACE(c.args.at(c.args.span().size() - 1));
    EXPECT_EQ(got.status, std::nullopt);
    EXPECT_EQ(got.err, "");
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
      // The first unreadable argument decides; later ones are not looked at.
      {{"./w", "-x", "-h"}, 2, "flag provided but not defined: -x\n"},
      {{"./w", "---h", "-x"}, 2, "bad flag syntax: ---h\n"},
      {{"./w", "-city=Paris", "-y=1", "-city"},
       2,
       "flag provided but not defined: -y\n"},
  };
  for (const Case& c : kCases) {
    const Outcome got = read(c.args);
    SCOPED_TRACE(c.args.at(1));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.message + std::string(kUsage));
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

TEST(Options, BlanksTheKeyInTheArgumentMemory) {
  const Args args{"./w", "-api", "SECRET", "--api=OTHER", "-city", "SECRET"};
  const Outcome got = read(args);
  EXPECT_EQ(got.options.api, "OTHER");
  EXPECT_EQ(args.raw(2), std::string(6, '\0'));
  EXPECT_EQ(args.raw(3), "--api=" + std::string(5, '\0'));
  EXPECT_EQ(args.raw(5), "SECRET");  // only the key is secret
}

}  // namespace
}  // namespace app
