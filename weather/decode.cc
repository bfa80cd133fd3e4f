// Decoding a reply's JSON text into the weather record, event by event.
#include "weather/decode.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace weather {
namespace {

using Json = nlohmann::json;

/// A key that names no field: its value is skipped whole.
struct Unknown {};

/// Where one JSON value goes: a field of the record or of a sub-record, a
/// whole record, the condition list, or nowhere.
using Field = std::variant<Unknown, double*, std::int64_t*, std::string*,
                           std::vector<Weather>*, WeatherAPI*, Coord*, Weather*,
                           Main*, Wind*, Rain*, Cloud*, Sys*>;

/// One key of a record type and the field it fills.
template <class R>
struct Key {
  std::string_view name;
  Field (*field)(R&);
};

constexpr Key<WeatherAPI> kWeatherAPIKeys[] = {
    {"coord", [](WeatherAPI& r) -> Field { return &r.Coord; }},
    {"weather", [](WeatherAPI& r) -> Field { return &r.Weather; }},
    {"base", [](WeatherAPI& r) -> Field { return &r.Base; }},
    {"main", [](WeatherAPI& r) -> Field { return &r.Main; }},
    // The field keeps its old misspelling; the key is spelt right.
    {"visibility", [](WeatherAPI& r) -> Field { return &r.Visability; }},
    {"wind", [](WeatherAPI& r) -> Field { return &r.Wind; }},
    {"rain", [](WeatherAPI& r) -> Field { return &r.Rain; }},
    // The key is "cloud", not "clouds", so replies that say "clouds" leave
    // Clouds zero.
    {"cloud", [](WeatherAPI& r) -> Field { return &r.Clouds; }},
    {"dt", [](WeatherAPI& r) -> Field { return &r.DT; }},
    {"sys", [](WeatherAPI& r) -> Field { return &r.Sys; }},
    {"timezone", [](WeatherAPI& r) -> Field { return &r.TimeZone; }},
    {"id", [](WeatherAPI& r) -> Field { return &r.ID; }},
    {"name", [](WeatherAPI& r) -> Field { return &r.Name; }},
    {"cod", [](WeatherAPI& r) -> Field { return &r.COD; }},
};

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

std::span<const Key<WeatherAPI>> keysOf(WeatherAPI&) {
  return kWeatherAPIKeys;
}
std::span<const Key<Coord>> keysOf(Coord&) {
  return kCoordKeys;
}
std::span<const Key<Weather>> keysOf(Weather&) {
  return kWeatherKeys;
}
std::span<const Key<Main>> keysOf(Main&) {
  return kMainKeys;
}
std::span<const Key<Wind>> keysOf(Wind&) {
  return kWindKeys;
}
std::span<const Key<Rain>> keysOf(Rain&) {
  return kRainKeys;
}
std::span<const Key<Cloud>> keysOf(Cloud&) {
  return kCloudKeys;
}
std::span<const Key<Sys>> keysOf(Sys&) {
  return kSysKeys;
}

template <class T>
concept Record = requires(T& record) {
  keysOf(record);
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
    char got = key[at];
    if (got >= 'A' && got <= 'Z') {
      got = static_cast<char>(got - 'A' + 'a');
      at += 1;
    } else if (key.substr(at).starts_with(kKelvinSign)) {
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

/// The field of record that key names, preferring an exact match; sets
/// name to the matched key.
template <Record R>
Field lookUp(R& record, std::string_view key, std::string_view& name) {
  for (const Key<R>& k : keysOf(record)) {
    if (k.name == key) {
      name = k.name;
      return k.field(record);
    }
  }
  for (const Key<R>& k : keysOf(record)) {
    if (equalsIgnoringCase(key, k.name)) {
      name = k.name;
      return k.field(record);
    }
  }
  return Unknown{};
}

/// How a field is called in a mismatch text.
struct KindOf {
  const char* operator()(Unknown) const { return "unknown"; }
  const char* operator()(double*) const { return "real"; }
  const char* operator()(std::int64_t*) const { return "integer"; }
  const char* operator()(std::string*) const { return "text"; }
  const char* operator()(std::vector<Weather>*) const { return "list"; }
  const char* operator()(Record auto*) const { return "object"; }
};

/// Fills a record from the events of nlohmann's SAX parser. The nesting is
/// kept in a few explicit frames (the record, the condition list, one
/// condition); a skipped value of any depth is only a counter, so deeply
/// nested input costs no stack.
class Decoder {
 public:
  /// overflowed lists, in increasing order, the ordinals (counted from 0 in
  /// document order) of the number events that stand in for numbers beyond
  /// the range of a double.
  Decoder(WeatherAPI& record, std::span<const std::size_t> overflowed)
      : record_(record), overflowed_(overflowed) {
    frames_.reserve(4);
  }

  std::optional<std::string>& firstMismatch() { return firstMismatch_; }

  /// Whether the string that begins now is skipped, its text not needed.
  bool skipsNextString() const {
    return skipping() || (afterKey_ && std::holds_alternative<Unknown>(next_));
  }

  /// The id of the parse error that ended the parse; 0 when there was none.
  int errorId() const { return errorId_; }

  bool null() {
    if (skipping()) return true;
    Field field = take();
    if (auto* list = std::get_if<std::vector<Weather>*>(&field)) {
      (*list)->clear();
    }
    return true;
  }

  bool boolean(bool) {
    if (skipping()) return true;
    mismatch("boolean", take());
    return true;
  }

  bool number_integer(Json::number_integer_t value) {
    if (nextIsOverflow()) return overflow();
    if (skipping()) return true;
    Field field = take();
    if (auto* real = std::get_if<double*>(&field)) {
      // The parser hands over a negative number here, and 0 only for "-0",
      // whose sign it has dropped.
      **real = value == 0 ? -0.0 : static_cast<double>(value);
    } else if (auto* integer = std::get_if<std::int64_t*>(&field)) {
      **integer = value;
    } else {
      mismatch("number", field);
    }
    return true;
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (nextIsOverflow()) return overflow();
    if (skipping()) return true;
    Field field = take();
    if (auto* real = std::get_if<double*>(&field)) {
      **real = static_cast<double>(value);
    } else if (auto* integer = std::get_if<std::int64_t*>(&field)) {
      if (value > std::numeric_limits<std::int64_t>::max()) {
        mismatch("number beyond the 64-bit range", field);
      } else {
        **integer = static_cast<std::int64_t>(value);
      }
    } else {
      mismatch("number", field);
    }
    return true;
  }

  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    if (nextIsOverflow()) return overflow();
    if (skipping()) return true;
    Field field = take();
    if (auto* real = std::get_if<double*>(&field)) {
      **real = value;
    } else if (std::holds_alternative<std::int64_t*>(field)) {
      // Integers come here only when they do not fit in 64 bits. The text
      // carries the locale's decimal point, so look for any non-digit.
      bool plain = text.find_first_not_of("-0123456789") == std::string::npos;
      mismatch(plain ? "number beyond the 64-bit range"
                     : "number with a fraction or exponent",
               field);
    } else {
      mismatch("number", field);
    }
    return true;
  }

  bool string(Json::string_t& value) {
    if (skipping()) return true;
    Field field = take();
    if (auto* text = std::get_if<std::string*>(&field)) {
      **text = std::move(value);  // the parser clears it before its next use
    } else {
      mismatch("string", field);
    }
    return true;
  }

  bool binary(Json::binary_t&) { return true; }  // never sent for JSON text

  bool start_object(std::size_t) {
    if (skipping()) {
      ++skipDepth_;
      return true;
    }
    Field field = take();
    if (isRecord(field)) {
      frames_.push_back({field, current_});
    } else {
      mismatch("object", field);
      skipDepth_ = 1;
    }
    return true;
  }

  bool key(Json::string_t& key) {
    if (skipping()) return true;
    std::string_view name;
    next_ = std::visit(
        [&](auto target) -> Field {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_pointer_v<decltype(target)> && Record<T>) {
            return lookUp(*target, key, name);
          } else {
            return Unknown{};  // keys come only inside a record frame
          }
        },
        frames_.back().at);
    nextName_ = name;
    afterKey_ = true;
    return true;
  }

  bool end_object() {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (skipping()) {
      ++skipDepth_;
      return true;
    }
    Field field = take();
    if (std::holds_alternative<std::vector<Weather>*>(field)) {
      frames_.push_back({field, current_});
    } else {
      mismatch("array", field);
      skipDepth_ = 1;
    }
    return true;
  }

  bool end_array() {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    // A list decoded over an earlier one ends at its own length.
    const Frame& frame = frames_.back();
    std::get<std::vector<Weather>*>(frame.at)->resize(frame.elements);
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const Json::exception& error) {
    errorId_ = error.id;
    return false;
  }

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

  static bool isRecord(const Field& field) {
    return std::visit(
        [](auto target) {
          using T = std::remove_pointer_t<decltype(target)>;
          return std::is_pointer_v<decltype(target)> && Record<T>;
        },
        field);
  }

  bool skipping() const { return skipDepth_ > 0; }

  /// The field of the value that begins now: the whole record at the top,
  /// the next element in a list, else the field of the last key.
  Field take() {
    if (frames_.empty()) {
      current_ = {};
      return &record_;
    }
    Frame& frame = frames_.back();
    if (auto* list = std::get_if<std::vector<Weather>*>(&frame.at)) {
      std::size_t index = frame.elements++;
      if (index == (*list)->size()) (*list)->emplace_back();
      current_ = {{}, index, true};
      return &(**list)[index];
    }
    current_ = {nextName_, 0, false};
    afterKey_ = false;
    return std::exchange(next_, Unknown{});
  }

  /// Counts a number event; true when it stands in for an overflowed number.
  bool nextIsOverflow() {
    std::size_t ordinal = numbers_++;
    if (nextOverflowed_ < overflowed_.size() &&
        overflowed_[nextOverflowed_] == ordinal) {
      ++nextOverflowed_;
      return true;
    }
    return false;
  }

  bool overflow() {
    if (!skipping()) mismatch("number beyond the range of a double", take());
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
  bool afterKey_ = false;  // a key was read, its value not yet
  Step current_;
  std::size_t skipDepth_ = 0;
  std::span<const std::size_t> overflowed_;
  std::size_t nextOverflowed_ = 0;
  std::size_t numbers_ = 0;
  std::optional<std::string> firstMismatch_;
  int errorId_ = 0;
};

/// Hands text to the parser, shortening what cannot change the decode:
/// each run of whitespace outside strings, and each run of plain printable
/// ASCII inside a string the decoder skips, is cut to its first character.
/// The parser holds a whole string, and every character read since the last
/// string or number, in memory; without this a reply padded with megabytes
/// of whitespace or of unknown text would be held again. A shortened string
/// is ill-formed exactly when the original is: escapes pass unchanged, and
/// the byte after a run is still preceded by a plain character.
class Shortened {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Shortened(const char* at, const char* end, const Decoder* decoder)
      : at_(at), end_(end), decoder_(decoder) {}

  const char& operator*() const { return *at_; }

  // The parser takes each character with one increment, after all events of
  // the tokens before it, so at an opening quote the decoder knows whether
  // it will skip the string.
  Shortened& operator++() {
    char c = *at_++;
    if (!inString_) {
      if (c == '"') {
        inString_ = true;
        skipped_ = decoder_->skipsNextString();
      } else if (isWhitespace(c)) {
        while (at_ != end_ && isWhitespace(*at_)) ++at_;
      }
    } else if (hexLeft_ > 0) {
      --hexLeft_;
    } else if (afterBackslash_) {
      afterBackslash_ = false;
      if (c == 'u') hexLeft_ = 4;
    } else if (c == '\\') {
      afterBackslash_ = true;
    } else if (c == '"') {
      inString_ = false;
    } else if (skipped_ && isPlain(c)) {
      while (at_ != end_ && isPlain(*at_)) ++at_;
    }
    return *this;
  }

  bool operator==(const Shortened& other) const { return at_ == other.at_; }

 private:
  static bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }
  /// A character that stands for itself in a string.
  static bool isPlain(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7F && c != '"' && c != '\\';
  }

  const char* at_;
  const char* end_;
  const Decoder* decoder_;
  bool inString_ = false;
  bool skipped_ = false;
  bool afterBackslash_ = false;
  int hexLeft_ = 0;  // hex digits of a \u escape still to come
};

/// nlohmann's id for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

/// Parses text into record (fresh); returns the parse error's id, 0 when the
/// first value was well-formed.
int parse(std::string_view text, WeatherAPI& record,
          std::span<const std::size_t> overflowed,
          std::optional<std::string>& firstMismatch) {
  Decoder decoder(record, overflowed);
  try {
    const char* end = text.data() + text.size();
    if (!Json::sax_parse(Shortened(text.data(), end, &decoder),
                         Shortened(end, end, &decoder), &decoder,
                         Json::input_format_t::json, /*strict=*/false)) {
      return decoder.errorId() != 0 ? decoder.errorId() : -1;
    }
  } catch (const Json::exception& error) {
    return error.id != 0 ? error.id : -1;
  }
  firstMismatch = std::move(decoder.firstMismatch());
  return 0;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// The end of the JSON string that starts with the quote at text[at].
std::size_t endOfString(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

/// The end of the number token that starts at text[at] (a '-' or a digit),
/// read as greedily as the parser reads it; valid is false when the token
/// breaks off before it is a number.
std::size_t endOfNumber(std::string_view text, std::size_t at, bool& valid) {
  auto digitAt = [&](std::size_t i) {
    return i < text.size() && isDigit(text[i]);
  };
  auto charAt = [&](std::size_t i, std::string_view set) {
    return i < text.size() && set.find(text[i]) != std::string_view::npos;
  };
  valid = false;
  if (charAt(at, "-")) ++at;
  if (charAt(at, "0")) {
    ++at;
  } else if (digitAt(at)) {
    while (digitAt(at)) ++at;
  } else {
    return at;
  }
  if (charAt(at, ".")) {
    if (!digitAt(++at)) return at;
    while (digitAt(at)) ++at;
  }
  if (charAt(at, "eE")) {
    if (charAt(++at, "+-")) ++at;
    if (!digitAt(at)) return at;
    while (digitAt(at)) ++at;
  }
  valid = true;
  return at;
}

/// Whether a JSON number lies beyond the range of a double, judged as the
/// parser judges it: strtod, with the locale's decimal point.
bool overflows(std::string_view number) {
  std::string text(number);
  const char* point = std::localeconv()->decimal_point;
  if (point != nullptr && *point != '\0') {
    for (char& c : text) {
      if (c == '.') c = *point;
    }
  }
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  return errno == ERANGE && std::isinf(value);
}

/// A copy of text with every number beyond the range of a double replaced
/// by 0; adds the ordinals of those numbers among all number tokens (in
/// document order, strings skipped) to overflowed.
std::string zeroOverflowingNumbers(std::string_view text,
                                   std::vector<std::size_t>& overflowed) {
  std::string copy;
  copy.reserve(text.size());
  std::size_t copied = 0;
  std::size_t ordinal = 0;
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (c == '"') {
      at = endOfString(text, at);
    } else if (c == '-' || isDigit(c)) {
      bool valid = false;
      std::size_t end = endOfNumber(text, at, valid);
      if (valid && overflows(text.substr(at, end - at))) {
        copy.append(text.substr(copied, at - copied));
        copy += '0';
        copied = end;
        overflowed.push_back(ordinal);
      }
      ++ordinal;
      at = end;
    } else {
      ++at;
    }
  }
  copy.append(text.substr(copied));
  return copy;
}

}  // namespace

DecodeReport decode(std::string_view text, WeatherAPI& record) {
  // The parser would skip a byte-order mark, but it is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  DecodeReport report;
  WeatherAPI scratch;
  int error = parse(text, scratch, {}, report.firstMismatch);
  if (error == kNumberOverflow) {
    // The parser gives up on a number beyond the range of a double, though
    // the text is well-formed: parse a copy where such numbers read 0 and
    // let the decoder treat those as mismatches.
    std::vector<std::size_t> overflowed;
    std::string copy = zeroOverflowingNumbers(text, overflowed);
    scratch = WeatherAPI{};
    error = parse(copy, scratch, overflowed, report.firstMismatch);
  }
  if (error != 0) return {};
  report.wellFormed = true;
  record = std::move(scratch);
  return report;
}

}  // namespace weather
