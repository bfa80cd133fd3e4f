// Fuzz target for the reply decoder: any bytes as the response file's
// contents through weather::decode. Nothing here catches: an exception
// that escapes decode ends the run as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

/// Takes nlohmann's parse as it comes and keeps only its verdict.
struct Acceptor {
  int errorId = 0;  // of the parse error that ended the parse, if any
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) {
    return true;
  }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) {
    errorId = error.id;
    return false;
  }
};

/// nlohmann's id for a number beyond the range of a double, which the
/// decoder reads as well-formed (a value of the wrong kind).
constexpr int kNumberOverflow = 406;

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

  // Well-formed as nlohmann's own parser judges the first value, except
  // for numbers beyond the double range, which the decoder accepts.
  if (bom) {
    if (first.report.wellFormed) fail("a byte-order mark counts as JSON");
  } else {
    Acceptor acceptor;
    const bool accepted =
        Json::sax_parse(text.begin(), text.end(), &acceptor,
                        Json::input_format_t::json, /*strict=*/false);
    if (accepted && !first.report.wellFormed)
      fail("JSON that nlohmann accepts is not well-formed to the decoder");
    if (!accepted && acceptor.errorId != kNumberOverflow &&
        first.report.wellFormed)
      fail("JSON that nlohmann rejects is well-formed to the decoder");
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
