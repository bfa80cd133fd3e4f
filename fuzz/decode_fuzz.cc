// Fuzz target for the reply decoder: any bytes as the response file.
// SPDX-License-Identifier: MIT
//
// The bytes go through weather::decode. Nothing here catches: an exception
// that escapes decode ends the run as a crash. Well-formedness is checked
// against nlohmann's own parser, given a copy of the text where what that
// parser judges otherwise than the decoding rules is rewritten first:
// ill-formed UTF-8 in strings, numbers beyond the range of a double,
// exponents of ten digits or more. Where it accepts the copy, the record is
// also compared with the decoding rules applied to the value tree that
// parser reports.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weather/decode.h"
#include "weather/weather_api.h"

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decode_fuzz: %s\n", what);
  std::abort();
}

/// Every field of a record, in order, as bytes: reals by their bit
/// pattern, so that -0 differs from 0 and a NaN equals itself.
class Fields {
 public:
  explicit Fields(const weather::WeatherAPI& r) {
    add(r.Coord.Lon);
    add(r.Coord.Lat);
    add(static_cast<std::int64_t>(r.Weather.size()));
    for (const weather::Weather& w : r.Weather) {
      add(w.ID);
      add(w.Main);
      add(w.Description);
      add(w.Icon);
    }
    add(r.Base);
    add(r.Main.Temp);
    add(r.Main.Feels_like);
    add(r.Main.Temp_min);
    add(r.Main.Temp_max);
    add(r.Main.Pressure);
    add(r.Main.Humidity);
    add(r.Visability);
    add(r.Wind.Speed);
    add(r.Wind.Deg);
    add(r.Wind.Gust);
    add(r.Rain.T1h);
    add(r.Clouds.All);
    add(r.DT);
    add(r.Sys.Types);
    add(r.Sys.Id);
    add(r.Sys.Country);
    add(r.Sys.Sunrise);
    add(r.Sys.Sunset);
    add(r.TimeZone);
    add(r.ID);
    add(r.Name);
    add(r.COD);
  }
  bool operator==(const Fields&) const = default;

 private:
  void add(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    add(static_cast<std::int64_t>(bits));
  }
  void add(std::int64_t value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void add(const std::string& text) {
    add(static_cast<std::int64_t>(text.size()));
    bytes_ += text;
  }

  std::string bytes_;
};

/// Writes every field of a record to stderr, to show how two differ.
void print(const char* label, const weather::WeatherAPI& r) {
  auto text = [](const std::string& t) {
    std::string out;
    for (char c : t) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped,
                    c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c & 0xff);
      out += escaped;
    }
    return out;
  };
  std::fprintf(stderr, "%s:\n  Coord %.17g %.17g\n", label, r.Coord.Lon,
               r.Coord.Lat);
  for (const weather::Weather& w : r.Weather)
    std::fprintf(stderr, "  Weather %lld \"%s\" \"%s\" \"%s\"\n",
                 static_cast<long long>(w.ID), text(w.Main).c_str(),
                 text(w.Description).c_str(), text(w.Icon).c_str());
  std::fprintf(
      stderr, "  Base \"%s\"\n  Main %.17g %.17g %.17g %.17g %.17g %.17g\n",
      text(r.Base).c_str(), r.Main.Temp, r.Main.Feels_like, r.Main.Temp_min,
      r.Main.Temp_max, r.Main.Pressure, r.Main.Humidity);
  std::fprintf(stderr,
               "  Visability %lld\n  Wind %.17g %.17g %.17g\n  Rain %.17g\n",
               static_cast<long long>(r.Visability), r.Wind.Speed, r.Wind.Deg,
               r.Wind.Gust, r.Rain.T1h);
  std::fprintf(stderr, "  Clouds %lld\n  DT %lld\n",
               static_cast<long long>(r.Clouds.All),
               static_cast<long long>(r.DT));
  std::fprintf(stderr, "  Sys %lld %lld \"%s\" %lld %lld\n",
               static_cast<long long>(r.Sys.Types),
               static_cast<long long>(r.Sys.Id), text(r.Sys.Country).c_str(),
               static_cast<long long>(r.Sys.Sunrise),
               static_cast<long long>(r.Sys.Sunset));
  std::fprintf(stderr,
               "  TimeZone %lld\n  ID %lld\n  Name \"%s\"\n  COD %lld\n",
               static_cast<long long>(r.TimeZone), static_cast<long long>(r.ID),
               text(r.Name).c_str(), static_cast<long long>(r.COD));
}

struct Decoded {
  weather::DecodeReport report;
  weather::WeatherAPI record;
};

Decoded decode(std::string_view text) {
  Decoded d;
  d.report = weather::decode(text, d.record);
  return d;
}

bool same(const Decoded& a, const Decoded& b) {
  return a.report.wellFormed == b.report.wellFormed &&
         a.report.firstMismatch == b.report.firstMismatch &&
         Fields(a.record) == Fields(b.record);
}

bool isJsonWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Member;

/// One JSON value as nlohmann's parser reports it, object members kept in
/// order and with their duplicates.
struct Node {
  enum Kind {
    kNull,
    kBoolean,
    kNegative,
    kUnsigned,
    kFloat,
    kOverflow,  // a number beyond the range of a double
    kString,
    kObject,
    kArray
  };
  Kind kind = kNull;
  std::int64_t negative = 0;    // kNegative: what the parser hands as signed
  std::uint64_t whole = 0;      // kUnsigned
  double real = 0;              // kFloat
  std::string text;             // kString
  std::vector<Member> members;  // kObject
  std::vector<Node> elements;   // kArray
};

struct Member {
  std::string key;
  Node value;
};

/// Builds the first value of a text from nlohmann's events, and keeps the
/// parser's verdict.
class Events {
 public:
  /// overflowed holds the ordinals, among the number tokens of the text in
  /// order, of those that stand in for a number beyond a double's range.
  explicit Events(const std::vector<std::size_t>& overflowed)
      : overflowed_(overflowed) {}

  Node root;

  bool null() { return add(Node::kNull); }
  bool boolean(bool) { return add(Node::kBoolean); }
  bool number_integer(Json::number_integer_t value) {
    if (!overflowed()) add(Node::kNegative)->negative = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (!overflowed()) add(Node::kUnsigned)->whole = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    if (!overflowed()) add(Node::kFloat)->real = value;
    return true;
  }
  bool string(Json::string_t& value) {
    add(Node::kString)->text = value;
    return true;
  }
  bool binary(Json::binary_t&) {
    add(Node::kNull);
    return true;
  }
  bool start_object(std::size_t) {
    add(Node::kObject);
    open_.push_back(last_);
    return true;
  }
  bool key(Json::string_t& key) {
    key_ = key;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    add(Node::kArray);
    open_.push_back(last_);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) {
    return false;
  }

 private:
  /// Places a new value: the root, the next element, or under the last key.
  /// Only the innermost open value grows, so the pointers to the open ones
  /// stay valid.
  Node* add(Node::Kind kind) {
    if (open_.empty()) {
      last_ = &root;
    } else if (open_.back()->kind == Node::kArray) {
      last_ = &open_.back()->elements.emplace_back();
    } else {
      last_ = &open_.back()->members.emplace_back(Member{key_, {}}).value;
    }
    last_->kind = kind;
    return last_;
  }

  /// Counts a number event; true (after adding it as an overflow) when it
  /// stands in for a number beyond the range of a double.
  bool overflowed() {
    const std::size_t ordinal = numbers_++;
    if (next_ == overflowed_.size() || overflowed_[next_] != ordinal)
      return false;
    ++next_;
    add(Node::kOverflow);
    return true;
  }

  const std::vector<std::size_t>& overflowed_;
  std::size_t next_ = 0;
  std::size_t numbers_ = 0;
  std::vector<Node*> open_;
  Node* last_ = nullptr;
  std::string key_;
};

/// The length of the well-formed UTF-8 sequence at text[at], by Unicode's
/// table of well-formed byte sequences; 0 when none starts there.
std::size_t wellFormedLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> int {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : -1;
  };
  auto in = [](int b, int low, int high) { return b >= low && b <= high; };
  const int b0 = byte(0);
  const int b1 = byte(1);
  const int b2 = byte(2);
  const int b3 = byte(3);
  if (in(b0, 0, 0x7F)) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
  const bool tail2 = in(b2, 0x80, 0xBF);
  if (b0 == 0xE0) return in(b1, 0xA0, 0xBF) && tail2 ? 3 : 0;
  if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF))
    return in(b1, 0x80, 0xBF) && tail2 ? 3 : 0;
  if (b0 == 0xED) return in(b1, 0x80, 0x9F) && tail2 ? 3 : 0;
  const bool tail3 = tail2 && in(b3, 0x80, 0xBF);
  if (b0 == 0xF0) return in(b1, 0x90, 0xBF) && tail3 ? 4 : 0;
  if (in(b0, 0xF1, 0xF3)) return in(b1, 0x80, 0xBF) && tail3 ? 4 : 0;
  if (b0 == 0xF4) return in(b1, 0x80, 0x8F) && tail3 ? 4 : 0;
  return 0;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// The end of the JSON number that starts at text[at] (a '-' or a digit),
/// read greedily by the grammar; 0 when the characters there are no
/// number. Sets exponent to the value of its exponent's digits, capped.
std::size_t endOfNumber(std::string_view text, std::size_t at,
                        std::uint64_t& exponent) {
  auto digitAt = [&](std::size_t i) {
    return i < text.size() && isDigit(text[i]);
  };
  auto charAt = [&](std::size_t i, std::string_view set) {
    return i < text.size() && set.find(text[i]) != std::string_view::npos;
  };
  exponent = 0;
  if (charAt(at, "-")) ++at;
  if (!digitAt(at)) return 0;
  if (text[at++] != '0')
    while (digitAt(at)) ++at;
  if (charAt(at, ".")) {
    if (!digitAt(++at)) return 0;
    while (digitAt(at)) ++at;
  }
  if (charAt(at, "eE")) {
    if (charAt(++at, "+-")) ++at;
    if (!digitAt(at)) return 0;
    for (; digitAt(at); ++at)
      exponent = std::min<std::uint64_t>(
          exponent * 10 + static_cast<std::uint64_t>(text[at] - '0'),
          std::uint64_t{1} << 40);
  }
  return at;
}

/// A copy of text for nlohmann's parser, which judges three things
/// otherwise than the decoding rules: in strings, each byte that is not
/// part of a well-formed UTF-8 sequence becomes U+FFFD; an exponent of ten
/// digits or more (leading zeros aside) becomes nine nines, as the decoder
/// reads it; a number beyond the range of a double then becomes 1e+0 (with
/// its sign), its ordinal among the text's number tokens added to
/// overflowed. Each stand-in starts and ends as a number does, so that the
/// text around it is read as it would have been.
std::string forNlohmann(std::string_view text,
                        std::vector<std::size_t>& overflowed) {
  std::string copy;
  std::size_t ordinal = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (inString) {
      const std::size_t length = wellFormedLength(text, at);
      if (length == 0) {
        copy += "\xEF\xBF\xBD";
        ++at;
        continue;
      }
      if (c == '\\' && at + 1 < text.size()) {
        copy.append(text.substr(at, 2));
        at += 2;
        continue;
      }
      inString = c != '"';
      copy.append(text.substr(at, length));
      at += length;
      continue;
    }
    std::uint64_t exponent = 0;
    const std::size_t end =
        c == '-' || isDigit(c) ? endOfNumber(text, at, exponent) : 0;
    if (end == 0) {
      inString = c == '"';
      copy += c;
      ++at;
      continue;
    }
    std::string number(text.substr(at, end - at));
    if (exponent >= 1000000000) {
      std::size_t digits = number.find_first_of("eE") + 1;
      if (number[digits] == '+' || number[digits] == '-') ++digits;
      number.replace(digits, std::string::npos, "999999999");
    }
    if (std::isinf(std::strtod(number.c_str(), nullptr))) {
      copy += c == '-' ? "-1e+0" : "1e+0";
      overflowed.push_back(ordinal);
    } else {
      copy += number;
    }
    ++ordinal;
    at = end;
  }
  return copy;
}

/// The deepest nesting of arrays and objects in the first value of text:
/// 0 when that value is a string, a number or a literal. Nothing after the
/// first value counts.
std::size_t depthOfFirstValue(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') ++at;
      inString = c != '"';
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (depth == 0) {
      if (!isJsonWhitespace(c)) break;  // the first value is no container
    } else if (c == '"') {
      inString = true;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      break;
    }
  }
  return deepest;
}

// The decoding rules, written out once more over the value tree: what the
// record should hold after decoding a text that nlohmann accepts.

void decodeText(const Node& v, std::string& field) {
  if (v.kind == Node::kString) field = v.text;
}

void decodeInteger(const Node& v, std::int64_t& field) {
  // Integers without fraction or exponent that fit in 64 bits; the parser
  // hands larger ones, and any with a fraction or exponent, as floats.
  if (v.kind == Node::kNegative) field = v.negative;
  if (v.kind == Node::kUnsigned &&
      v.whole <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    field = static_cast<std::int64_t>(v.whole);
}

void decodeReal(const Node& v, double& field) {
  // Non-negative integers come unsigned, so a signed 0 was written -0.
  if (v.kind == Node::kNegative)
    field = v.negative == 0 ? -0.0 : static_cast<double>(v.negative);
  if (v.kind == Node::kUnsigned) field = static_cast<double>(v.whole);
  if (v.kind == Node::kFloat) field = v.real;
}

/// Whether key is name (lower-case ASCII) when letter case is ignored, by
/// Unicode's simple case folding: besides A-Z, KELVIN SIGN (U+212A) folds to
/// k and LATIN SMALL LETTER LONG S (U+017F) to s.
bool foldEquals(std::string_view key, std::string_view name) {
  for (const char letter : name) {
    if (key.empty()) return false;
    if (key.front() == letter ||
        (letter >= 'a' && letter <= 'z' && key.front() == letter - 'a' + 'A')) {
      key.remove_prefix(1);
    } else if (letter == 'k' && key.starts_with("\xE2\x84\xAA")) {
      key.remove_prefix(3);
    } else if (letter == 's' && key.starts_with("\xC5\xBF")) {
      key.remove_prefix(2);
    } else {
      return false;
    }
  }
  return key.empty();
}

template <class R>
struct Rule {
  std::string_view name;
  void (*decode)(const Node&, R&);
};

/// Decodes an object over record r by its rules: each member goes to the
/// field of the same name, or else of a name equal ignoring case; members
/// that name no field are skipped; later members decode over earlier ones.
template <class R, std::size_t N>
void decodeRecord(const Node& v, R& r, const Rule<R> (&rules)[N]) {
  if (v.kind != Node::kObject) return;
  for (const auto& [key, value] : v.members) {
    const Rule<R>* match = nullptr;
    for (const Rule<R>& rule : rules)
      if (rule.name == key) match = &rule;
    for (const Rule<R>& rule : rules)
      if (match == nullptr && foldEquals(key, rule.name)) match = &rule;
    if (match != nullptr) match->decode(value, r);
  }
}

/// The class and type of a data member, from a pointer to it.
template <class>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using Record = R;
};

/// Decodes v into the member Field of r with Decode.
template <auto Field, auto Decode>
void member(const Node& v, typename MemberOf<decltype(Field)>::Record& r) {
  Decode(v, r.*Field);
}

/// Decodes v over a sub-record by its rules.
template <class R, const auto& Rules>
void subRecord(const Node& v, R& r) {
  decodeRecord(v, r, Rules);
}

using weather::Cloud;
using weather::Coord;
using weather::Main;
using weather::Rain;
using weather::Sys;
using weather::Weather;
using weather::WeatherAPI;
using weather::Wind;

const Rule<Coord> kCoord[] = {{"lon", member<&Coord::Lon, decodeReal>},
                              {"lat", member<&Coord::Lat, decodeReal>}};
const Rule<Weather> kWeather[] = {
    {"id", member<&Weather::ID, decodeInteger>},
    {"main", member<&Weather::Main, decodeText>},
    {"description", member<&Weather::Description, decodeText>},
    {"icon", member<&Weather::Icon, decodeText>}};
const Rule<Main> kMain[] = {
    {"temp", member<&Main::Temp, decodeReal>},
    {"feels_like", member<&Main::Feels_like, decodeReal>},
    {"temp_min", member<&Main::Temp_min, decodeReal>},
    {"temp_max", member<&Main::Temp_max, decodeReal>},
    {"pressure", member<&Main::Pressure, decodeReal>},
    {"humidity", member<&Main::Humidity, decodeReal>}};
const Rule<Wind> kWind[] = {{"speed", member<&Wind::Speed, decodeReal>},
                            {"deg", member<&Wind::Deg, decodeReal>},
                            {"gust", member<&Wind::Gust, decodeReal>}};
const Rule<Rain> kRain[] = {{"1h", member<&Rain::T1h, decodeReal>}};
const Rule<Cloud> kCloud[] = {{"all", member<&Cloud::All, decodeInteger>}};
const Rule<Sys> kSys[] = {{"type", member<&Sys::Types, decodeInteger>},
                          {"id", member<&Sys::Id, decodeInteger>},
                          {"country", member<&Sys::Country, decodeText>},
                          {"sunrise", member<&Sys::Sunrise, decodeInteger>},
                          {"sunset", member<&Sys::Sunset, decodeInteger>}};

/// The condition list: null empties it; a list gives one condition per
/// element, each decoded over the condition already at its place, for the
/// first 1,000 elements.
void decodeConditions(const Node& v, WeatherAPI& r) {
  if (v.kind == Node::kNull) r.Weather.clear();
  if (v.kind != Node::kArray) return;
  r.Weather.resize(std::min<std::size_t>(v.elements.size(), 1000));
  for (std::size_t i = 0; i < r.Weather.size(); ++i)
    decodeRecord(v.elements[i], r.Weather[i], kWeather);
}

const Rule<WeatherAPI> kWeatherAPI[] = {
    {"coord", member<&WeatherAPI::Coord, subRecord<Coord, kCoord>>},
    {"weather", decodeConditions},
    {"base", member<&WeatherAPI::Base, decodeText>},
    {"main", member<&WeatherAPI::Main, subRecord<Main, kMain>>},
    {"visibility", member<&WeatherAPI::Visability, decodeInteger>},
    {"wind", member<&WeatherAPI::Wind, subRecord<Wind, kWind>>},
    {"rain", member<&WeatherAPI::Rain, subRecord<Rain, kRain>>},
    {"cloud", member<&WeatherAPI::Clouds, subRecord<Cloud, kCloud>>},
    {"dt", member<&WeatherAPI::DT, decodeInteger>},
    {"sys", member<&WeatherAPI::Sys, subRecord<Sys, kSys>>},
    {"timezone", member<&WeatherAPI::TimeZone, decodeInteger>},
    {"id", member<&WeatherAPI::ID, decodeInteger>},
    {"name", member<&WeatherAPI::Name, decodeText>},
    {"cod", member<&WeatherAPI::COD, decodeInteger>}};

/// The end (one past the brace) of the object that opens the text after
/// leading whitespace, matching braces and brackets outside strings; npos
/// when the text does not open with an object or the object never closes.
/// For well-formed text this is where the first value ends.
std::size_t endOfFirstObject(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isJsonWhitespace(text[at])) ++at;
  if (at == text.size() || text[at] != '{') return std::string_view::npos;
  std::size_t depth = 0;
  bool inString = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
      return c == '}' ? at + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const weather::WeatherAPI zero;

  // The same input fills the same record and gives the same report.
  const Decoded first = decode(text);
  const Decoded second = decode(text);
  if (!same(first, second)) fail("two decodes of one input differ");

  // A text that is not well-formed leaves the record all zero.
  if (!first.report.wellFormed && Fields(first.record) != Fields(zero))
    fail("not well-formed, yet the record was filled");

  // Only an object fills the record; a byte-order mark is not JSON.
  std::size_t start = 0;
  while (start < size && isJsonWhitespace(text[start])) ++start;
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  if ((bom || start == size || text[start] != '{') &&
      Fields(first.record) != Fields(zero))
    fail("a top-level value that is no object filled the record");

  // Well-formed as nlohmann's own parser judges the first value of the
  // rewritten copy, when it nests no deeper than 10,000 levels.
  if (bom) {
    if (first.report.wellFormed) fail("a byte-order mark counts as JSON");
  } else {
    std::vector<std::size_t> overflowed;
    const std::string copy = forNlohmann(text, overflowed);
    Events events(overflowed);
    const bool accepted =
        Json::sax_parse(copy.begin(), copy.end(), &events,
                        Json::input_format_t::json, /*strict=*/false) &&
        depthOfFirstValue(copy) <= 10000;
    if (accepted && !first.report.wellFormed)
      fail("JSON that nlohmann accepts is not well-formed to the decoder");
    if (!accepted && first.report.wellFormed)
      fail("JSON that nlohmann rejects is well-formed to the decoder");

    // And then it fills the record as the rules say.
    if (accepted && first.report.wellFormed) {
      WeatherAPI want;
      decodeRecord(events.root, want, kWeatherAPI);
      if (Fields(first.record) != Fields(want)) {
        print("decoded", first.record);
        print("by the rules", want);
        fail("the record differs from what the decoding rules give");
      }
    }
  }

  // Whatever follows a well-formed first object is ignored: the object
  // alone decodes as the object with the rest of the input behind it.
  const std::size_t end = endOfFirstObject(text);
  if (end != std::string_view::npos && end < size) {
    const Decoded alone = decode(text.substr(0, end));
    if (alone.report.wellFormed && !same(alone, first))
      fail("the text after the first object changed the decode");
  }
  return 0;
}
