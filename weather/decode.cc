// Decoding a reply's JSON text into the weather record, event by event.
// SPDX-License-Identifier: MIT
#include "weather/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

// The parser is a template: its code is instantiated here, with the
// decoder as its handler.
#include <boost/json/basic_parser_impl.hpp>

#include "util/ascii.h"
#include "util/utf8.h"

namespace weather {
namespace {

/// A key that names no field: its value is skipped whole.
struct Unknown {};

/// Where one JSON value goes: a field of the record or of a sub-record, a
/// whole record, the condition list, or nowhere.
struct Record;
using Field = std::variant<Unknown, double*, std::int64_t*, std::string*,
                           std::vector<Weather>*, Record>;

/// A record or sub-record, with the function that finds the field a key
/// names (setting name to the key matched).
struct Record {
  void* at;
  Field (*lookUp)(void* at, std::string_view key, std::string_view& name);
};

/// One key of a record type and the field it fills.
template <class R>
struct Key {
  std::string_view name;
  Field (*field)(R&);
};

template <class R, const auto& kKeys>
Field lookUp(void* at, std::string_view key, std::string_view& name);

/// r as a field, with kKeys its keys.
template <const auto& kKeys, class R>
Field record(R& r) {
  return Record{&r, lookUp<R, kKeys>};
}

constexpr Key<Coord> kCoordKeys[] = {
    {"lon", [](Coord& r) -> Field { return &r.Lon; }},
    {"lat", [](Coord& r) -> Field { return &r.Lat; }},
};

constexpr Key<Weather> kWeatherKeys[] = {
    {"id", [](Weather& r) -> Field { return &r.ID; }},
    {"main", [](Weather& r) -> Field { return &r.Main; }},
    {"description", [](Weather& r) -> Field { return &r.Description; }},
    {"icon", [](Weather& r) -> Field { return &r.Icon; }},
};

constexpr Key<Main> kMainKeys[] = {
    {"temp", [](Main& r) -> Field { return &r.Temp; }},
    {"feels_like", [](Main& r) -> Field { return &r.Feels_like; }},
    {"temp_min", [](Main& r) -> Field { return &r.Temp_min; }},
    {"temp_max", [](Main& r) -> Field { return &r.Temp_max; }},
    {"pressure", [](Main& r) -> Field { return &r.Pressure; }},
    {"humidity", [](Main& r) -> Field { return &r.Humidity; }},
};

constexpr Key<Wind> kWindKeys[] = {
    {"speed", [](Wind& r) -> Field { return &r.Speed; }},
    {"deg", [](Wind& r) -> Field { return &r.Deg; }},
    {"gust", [](Wind& r) -> Field { return &r.Gust; }},
};

constexpr Key<Rain> kRainKeys[] = {
    // Rain of the last hour; a field name cannot start with a digit.
    {"1h", [](Rain& r) -> Field { return &r.T1h; }},
};

constexpr Key<Cloud> kCloudKeys[] = {
    {"all", [](Cloud& r) -> Field { return &r.All; }},
};

constexpr Key<Sys> kSysKeys[] = {
    {"type", [](Sys& r) -> Field { return &r.Types; }},
    {"id", [](Sys& r) -> Field { return &r.Id; }},
    {"country", [](Sys& r) -> Field { return &r.Country; }},
    {"sunrise", [](Sys& r) -> Field { return &r.Sunrise; }},
    {"sunset", [](Sys& r) -> Field { return &r.Sunset; }},
};

constexpr Key<WeatherAPI> kWeatherAPIKeys[] = {
    {"coord", [](WeatherAPI& r) { return record<kCoordKeys>(r.Coord); }},
    {"weather", [](WeatherAPI& r) -> Field { return &r.Weather; }},
    {"base", [](WeatherAPI& r) -> Field { return &r.Base; }},
    {"main", [](WeatherAPI& r) { return record<kMainKeys>(r.Main); }},
    // The field keeps its old misspelling; the key is spelt right.
    {"visibility", [](WeatherAPI& r) -> Field { return &r.Visability; }},
    {"wind", [](WeatherAPI& r) { return record<kWindKeys>(r.Wind); }},
    {"rain", [](WeatherAPI& r) { return record<kRainKeys>(r.Rain); }},
    // The key is "cloud", not "clouds", so replies that say "clouds" leave
    // Clouds zero.
    {"cloud", [](WeatherAPI& r) { return record<kCloudKeys>(r.Clouds); }},
    {"dt", [](WeatherAPI& r) -> Field { return &r.DT; }},
    {"sys", [](WeatherAPI& r) { return record<kSysKeys>(r.Sys); }},
    {"timezone", [](WeatherAPI& r) -> Field { return &r.TimeZone; }},
    {"id", [](WeatherAPI& r) -> Field { return &r.ID; }},
    {"name", [](WeatherAPI& r) -> Field { return &r.Name; }},
    {"cod", [](WeatherAPI& r) -> Field { return &r.COD; }},
};

/// Whether key equals name (lower-case ASCII) when letter case is ignored.
/// Besides ASCII letters, the two characters whose Unicode simple case
/// folding is an ASCII letter fold too: KELVIN SIGN to k, LONG S to s.
bool equalsIgnoringCase(std::string_view key, std::string_view name) {
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  constexpr std::string_view kLongS = "\xC5\xBF";
  std::size_t at = 0;
  for (char want : name) {
    if (at == key.size()) return false;
    char got = util::toLowerAscii(key[at]);
    if (key.substr(at).starts_with(kKelvinSign)) {
      got = 'k';
      at += kKelvinSign.size();
    } else if (key.substr(at).starts_with(kLongS)) {
      got = 's';
      at += kLongS.size();
    } else {
      at += 1;
    }
    if (got != want) return false;
  }
  return at == key.size();
}

/// The field of the R at at that key names, preferring an exact match;
/// sets name to the matched key.
template <class R, const auto& kKeys>
Field lookUp(void* at, std::string_view key, std::string_view& name) {
  const Key<R>* match = nullptr;
  for (const Key<R>& k : kKeys) {
    if (k.name == key) {
      match = &k;
      break;
    }
    if (match == nullptr && equalsIgnoringCase(key, k.name)) match = &k;
  }
  if (match == nullptr) return Unknown{};
  name = match->name;
  return match->field(*static_cast<R*>(at));
}

/// How a field is called in a mismatch text.
struct KindOf {
  const char* operator()(Unknown) const { return "unknown"; }
  const char* operator()(double*) const { return "real"; }
  const char* operator()(std::int64_t*) const { return "integer"; }
  const char* operator()(std::string*) const { return "text"; }
  const char* operator()(std::vector<Weather>*) const { return "list"; }
  const char* operator()(Record) const { return "object"; }
};

/// No key name has more than 11 letters, and a folded letter takes at most
/// 3 bytes: a longer key names no field.
constexpr std::size_t kLongestKey = 33;
// The service sends a handful of conditions and the report shows the first.
// Each element would cost a whole record: a 16 MiB reply of "0," alone would
// otherwise build 8 million of them (some 900 MB). Those after this many
// are skipped.
constexpr std::size_t kMostConditions = 1000;

/// Fills a record from the events of Boost.JSON's parser. The nesting is
/// kept in a few explicit frames (the record, the condition list, one
/// condition); a skipped value of any depth is only a counter, and skipped
/// strings and numbers are never copied.
class Decoder {
 public:
  // The parser's own limits on sizes: none.
  static constexpr auto max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = max_object_size;
  static constexpr std::size_t max_key_size = max_object_size;
  static constexpr std::size_t max_string_size = max_object_size;

  // Boost.System's own name: Boost.JSON's alias of it is gone by 1.92.
  using Error = boost::system::error_code;
  using Text = boost::json::string_view;

  explicit Decoder(WeatherAPI& record) : record_(record) {}

  std::optional<std::string>& firstMismatch() { return firstMismatch_; }

  bool on_document_begin(Error&) { return true; }
  bool on_document_end(Error&) { return true; }
  bool on_comment_part(Text, Error&) { return true; }  // comments are off
  bool on_comment(Text, Error&) { return true; }

  bool on_null(Error&) {
    Field field = skipping() ? Unknown{} : beginValue();
    if (auto* list = std::get_if<std::vector<Weather>*>(&field)) {
      (*list)->clear();
    }
    return true;
  }

  bool on_bool(bool, Error&) {
    if (!skipping()) mismatch("boolean", beginValue());
    return true;
  }

  bool on_number_part(Text part, Error&) {
    if (!skipping()) number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t, Text part, Error&) { return number(part, 0); }
  bool on_uint64(std::uint64_t, Text part, Error&) { return number(part, 0); }
  bool on_double(double value, Text part, Error&) {
    return number(part, value);
  }

  bool on_string_part(Text part, std::size_t, Error&) {
    if (!skipping()) addToString(part);
    return true;
  }
  bool on_string(Text part, std::size_t size, Error& error) {
    on_string_part(part, size, error);
    if (text_ != nullptr) util::replaceIllFormedUtf8(*text_);
    text_ = nullptr;
    inString_ = false;
    return true;
  }

  bool on_key_part(Text part, std::size_t, Error&) {
    if (!skipping()) addToKey(part);
    return true;
  }
  bool on_key(Text part, std::size_t, Error&) {
    if (skipping()) return true;
    addToKey(part);
    std::string_view name;
    // Keys come only inside a record's frame.
    const Record& open = std::get<Record>(frames_.back().at);
    next_ = open.lookUp(open.at, key_, name);
    nextName_ = name;
    key_.clear();
    return true;
  }

  bool on_object_begin(Error&) { return open<Record>("object"); }
  bool on_object_end(std::size_t, Error&) { return close(); }
  bool on_array_begin(Error&) { return open<std::vector<Weather>*>("array"); }
  bool on_array_end(std::size_t, Error&) { return close(); }

 private:
  /// Where the value being decoded stands, for mismatch texts: under a key
  /// of a record, or as an element of the condition list.
  struct Step {
    std::string_view key;
    std::size_t index = 0;
    bool element = false;
  };

  /// An open record or condition list. A list counts the elements seen.
  struct Frame {
    Field at;
    Step step;
    std::size_t elements = 0;
  };

  bool skipping() const { return skipDepth_ > 0; }

  /// Opens a frame for an object or a list, or skips it whole when its
  /// field is no T.
  template <class T>
  bool open(const char* what) {
    if (skipping()) {
      ++skipDepth_;
    } else if (Field field = beginValue(); std::holds_alternative<T>(field)) {
      frames_.push_back({field, current_});
    } else {
      mismatch(what, field);
      skipDepth_ = 1;
    }
    return true;
  }

  bool close() {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    // A list decoded over an earlier one ends at its own length.
    const Frame& frame = frames_.back();
    if (auto* list = std::get_if<std::vector<Weather>*>(&frame.at)) {
      (*list)->resize(std::min(frame.elements, kMostConditions));
    }
    frames_.pop_back();
    return true;
  }

  /// Starts the value that begins now and returns its field: the whole
  /// record at the top, the next element in a list (counted), else the
  /// field of the last key (handed out once). Notes where the value stands.
  Field beginValue() {
    if (frames_.empty()) {
      current_ = {};
      return record<kWeatherAPIKeys>(record_);
    }
    Frame& frame = frames_.back();
    if (auto* list = std::get_if<std::vector<Weather>*>(&frame.at)) {
      std::size_t index = frame.elements++;
      if (index >= kMostConditions) {
        if (!firstMismatch_)
          firstMismatch_ = "cannot keep more than 1000 conditions";
        return Unknown{};
      }
      if (index == (*list)->size()) (*list)->emplace_back();
      current_ = {{}, index, true};
      return record<kWeatherKeys>((**list)[index]);
    }
    current_ = {nextName_, 0, false};
    return std::exchange(next_, Unknown{});
  }

  /// Keeps no more of a key than it takes to tell that it is too long.
  void addToKey(Text part) {
    key_.append(part.data(),
                std::min(part.size(), kLongestKey + 1 - key_.size()));
  }

  /// Adds a part of a string to the text field it fills, if it fills one.
  void addToString(Text part) {
    if (!inString_) {
      inString_ = true;
      Field field = beginValue();
      if (auto* text = std::get_if<std::string*>(&field)) {
        text_ = *text;
        text_->clear();
      } else {
        mismatch("string", field);
      }
    }
    if (text_ != nullptr) text_->append(part.data(), part.size());
  }

  /// Decodes a number from its text: the parts so far, then last. rough is
  /// the parser's own value, not always correctly rounded, but enough to
  /// tell a number beyond the largest double from one too small for the
  /// smallest.
  bool number(Text last, double rough) {
    if (skipping()) return true;
    std::string_view text(last.data(), last.size());
    if (!number_.empty()) text = number_.append(text);
    const char* end = text.data() + text.size();
    double value = 0;
    Field field = beginValue();
    if (std::holds_alternative<Unknown>(field)) {
      // Nothing to fill.
    } else if (std::from_chars(text.data(), end, value).ec ==
                   std::errc::result_out_of_range &&
               std::abs(rough) >= 1) {
      mismatch("number beyond the range of a double", field);
    } else if (auto* real = std::get_if<double*>(&field)) {
      // Out of range here means it rounds to zero, and from_chars left value.
      **real = value == 0 && text.starts_with('-') ? -0.0 : value;
    } else if (!std::holds_alternative<std::int64_t*>(field)) {
      mismatch("number", field);
    } else if (text.find_first_of(".eE") != std::string_view::npos) {
      mismatch("number with a fraction or exponent", field);
    } else if (std::from_chars(text.data(), end,
                               *std::get<std::int64_t*>(field))
                   .ec != std::errc{}) {
      mismatch("number beyond the 64-bit range", field);
    }
    number_.clear();
    return true;
  }

  /// Notes a value of the wrong kind for field (the first one only).
  void mismatch(const char* what, const Field& field) {
    if (std::holds_alternative<Unknown>(field) || firstMismatch_) return;
    std::string path;
    auto append = [&path](const Step& step) {
      if (step.element) {
        path += '[' + std::to_string(step.index) + ']';
      } else if (!step.key.empty()) {
        if (!path.empty()) path += '.';
        path += step.key;
      }
    };
    for (const Frame& frame : frames_) append(frame.step);
    append(current_);
    firstMismatch_ = std::string("cannot put ") + what + " into ";
    if (path.empty()) {
      *firstMismatch_ += "the record";
    } else {
      *firstMismatch_ +=
          std::visit(KindOf{}, field) + std::string(" field \"") + path + '"';
    }
  }

  WeatherAPI& record_;
  std::vector<Frame> frames_;
  Field next_ = Unknown{};  // the field of the last key
  std::string_view nextName_;
  Step current_;
  std::size_t skipDepth_ = 0;
  std::string key_;  // the key read so far, up to kLongestKey + 1 bytes
  bool inString_ = false;
  std::string* text_ = nullptr;  // the text field the string fills
  std::string number_;           // the parts of a number so far
  std::optional<std::string> firstMismatch_;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Boost.JSON before 1.83 refuses an exponent beyond 2147483647 as a syntax
// error; later versions read it. Either way, such a number is beyond the
// range of a double or rounds to zero (or is zero), just as with an exponent
// of nine nines, which every version reads: a longer exponent is cut to that
// before parsing, so that the reply decodes alike whatever Boost is
// installed. A mantissa would need a billion digits to tell the two apart.
constexpr std::size_t kLongestExponent = 9;
constexpr std::string_view kCutExponent = "999999999";

/// A run of bytes of a text, as offsets.
struct Span {
  std::size_t begin;
  std::size_t end;
};

/// The digits of each exponent in text with more than kLongestExponent of
/// them (leading zeros aside); strings are passed over. Most replies have
/// none, and then nothing is copied.
std::vector<Span> longExponents(std::string_view text) {
  std::vector<Span> found;
  std::size_t at = 0;
  while ((at = text.find_first_of("\"eE", at)) != std::string_view::npos) {
    if (text[at] == '"') {
      // To the string's end, passing over escaped bytes.
      while ((at = text.find_first_of("\"\\", at + 1)) !=
                 std::string_view::npos &&
             text[at] == '\\') {
        ++at;
      }
      if (at == std::string_view::npos) break;
      ++at;
      continue;
    }
    // Outside strings, an e after a digit starts an exponent.
    const bool exponent = at > 0 && isDigit(text[at - 1]);
    ++at;
    if (!exponent) continue;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t begin = at;
    while (at < text.size() && text[at] == '0') ++at;
    const std::size_t significant = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at - significant > kLongestExponent) found.push_back({begin, at});
  }
  return found;
}

/// text with each of the spans replaced by kCutExponent.
std::string withExponentsCut(std::string_view text,
                             const std::vector<Span>& exponents) {
  std::string cut;
  cut.reserve(text.size());
  std::size_t from = 0;
  for (const Span& exponent : exponents) {
    cut.append(text.substr(from, exponent.begin - from));
    cut.append(kCutExponent);
    from = exponent.end;
  }
  cut.append(text.substr(from));
  return cut;
}

}  // namespace

DecodeReport decode(std::string_view text, WeatherAPI& record,
                    std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  options.allow_invalid_utf8 = true;  // such bytes become U+FFFD in texts
  const std::vector<Span> exponents = longExponents(text);
  std::string cut;
  if (!exponents.empty()) {
    cut = withExponentsCut(text, exponents);
    text = cut;
  }
  WeatherAPI scratch;
  boost::json::basic_parser<Decoder> parser(options, scratch);
  boost::system::error_code error;
  // Reads the first value only; what follows it is left unread.
  parser.write_some(false, text.data(), text.size(), error);
  if (error || !parser.done()) return {};
  DecodeReport report;
  report.wellFormed = true;
  report.firstMismatch = std::move(parser.handler().firstMismatch());
  record = std::move(scratch);
  return report;
}

}  // namespace weather
