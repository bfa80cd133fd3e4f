// Tests for decoding replies into the weather record.
// SPDX-License-Identifier: MIT
#include "weather/decode.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

// Every block the test program takes with operator new is counted, so that
// a test can see the most a call held on the heap at once. Not built under
// AddressSanitizer, which keeps its own allocator and its new/delete checks;
// valgrind puts its own operators in place of these, and then nothing is
// counted. They are never inlined or cloned, so that valgrind replaces every
// use of them and no block is taken by one side and given back to the other.
#if !defined(__SANITIZE_ADDRESS__)
#define WEATHER_COUNTS_HEAP 1
#if __has_cpp_attribute(gnu::noipa)
// noipa stops GCC from inlining or cloning a function and from using what it learns in one
// function's body to optimize its callers. Where the attribute is not known, noinline asks only
// that the calls stay real calls.
#define WEATHER_HEAP_HOOK [[gnu::noipa]]
#else
#define WEATHER_HEAP_HOOK [[gnu::noinline]]
#endif
namespace {
// Bytes held now, in the usable size that malloc reports for each block. It is
// constant-initialized, so blocks taken by static constructors before main are counted too, and
// atomic because operator new may run on several threads.
std::atomic<std::int64_t> heapHeld{0};
// Highest value heapHeld has reached since peakHeapOf last set it. operator new only raises it and
// operator delete leaves it alone, so a block that is already freed still shows in the peak.
std::atomic<std::int64_t> heapPeak{0};
}  // namespace

// Replaces the global operator new for the whole test program. The library's array form calls this
// one, so new[] is counted as well. A request for zero bytes asks malloc for one, because
// malloc(0) may return null and would then be taken for a lack of memory.
WEATHER_HEAP_HOOK void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  // held is this thread's own result of the addition, so a change by another thread right after it
  // cannot alter what is compared with the peak. The usable size may be larger than size; it is
  // counted because operator delete can ask malloc for the same figure again.
  const auto held = heapHeld +=
      static_cast<std::int64_t>(malloc_usable_size(block));
  // Raises the peak to held without a lock. When the exchange fails, compare_exchange_weak loads
  // the current peak into peak and the condition is tested again. With held 500 and peak 300,
  // another thread storing 450 makes this one retry, while another storing 600 ends the loop,
  // since the peak is then high enough.
  std::int64_t peak = heapPeak.load();
  while (held > peak && !heapPeak.compare_exchange_weak(peak, held)) {
  }
  return block;
}

// Takes back exactly what operator new added for the block. Deleting a null pointer is legal C++
// and must change nothing.
WEATHER_HEAP_HOOK void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // The size has to be read before free, since the block may not be looked at afterwards.
  heapHeld -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

// The sized form, which the compiler may choose when it knows the type. It ignores the size it is
// given, because that can be smaller than the usable size that was added, and heapHeld would then
// creep upwards.
WEATHER_HEAP_HOOK void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
#endif

namespace weather {
namespace {

// Reads a whole testdata file, in binary mode so that no byte is translated. A file that cannot be
// opened fails the test but still yields an empty text: EXPECT is used because gtest's ASSERT
// macros return from the function and so do not work in one that returns a value.
std::string readTestdata(std::string_view name) {
  std::ifstream in(std::string(WEATHER_TESTDATA) + "/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << "cannot open testdata " << name;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Seventeen significant digits tell any two different doubles apart, so comparing the texts is as
// strict as comparing the values: 9.3 prints as 9.3000000000000007. It is stricter for zero, as
// -0.0 and 0.0 compare equal as doubles but print as -0 and 0. The longest result, such as
// -1.7976931348623157e+308, takes 24 characters and fits the buffer.
std::string real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);  // keeps the sign of zero
  return text;
}

// Shows a text so that it stays on one line and its end is visible: a newline becomes \x0A, and a
// quote or backslash inside is escaped too. Bytes from 0x80 up pass unchanged, which keeps UTF-8
// readable in a failure message.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, would count as below 0x20, and
    // would print as eight hex digits that do not fit escaped. As unsigned char it is 195 and goes
    // to the other branch.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + '"';
}

/// Every field of a record, one per line, so that a failed comparison
/// shows which fields differ.
std::string describe(const WeatherAPI& r) {
  // The tests compare records only through this text in most places, so a field that is not
  // printed here is not checked there. A field added to WeatherAPI needs a line here. Reals go
  // through real and texts through quoted, for the sign of zero and for hidden characters.
  std::ostringstream out;
  out << "Coord " << real(r.Coord.Lon) << ' ' << real(r.Coord.Lat) << '\n';
  // The size comes first, then one indented line per condition, so an extra empty condition shows
  // up both in the count and as a line of its own.
  out << "Weather " << r.Weather.size() << '\n';
  for (const Weather& w : r.Weather) {
    out << "  " << w.ID << ' ' << quoted(w.Main) << ' ' << quoted(w.Description)
        << ' ' << quoted(w.Icon) << '\n';
  }
  out << "Base " << quoted(r.Base) << '\n';
  out << "Main " << real(r.Main.Temp) << ' ' << real(r.Main.Feels_like) << ' '
      << real(r.Main.Temp_min) << ' ' << real(r.Main.Temp_max) << ' '
      << real(r.Main.Pressure) << ' ' << real(r.Main.Humidity) << '\n';
  out << "Visability " << r.Visability << '\n';
  out << "Wind " << real(r.Wind.Speed) << ' ' << real(r.Wind.Deg) << ' '
      << real(r.Wind.Gust) << '\n';
  out << "Rain " << real(r.Rain.T1h) << '\n';
  out << "Clouds " << r.Clouds.All << '\n';
  out << "DT " << r.DT << '\n';
  out << "Sys " << r.Sys.Types << ' ' << r.Sys.Id << ' '
      << quoted(r.Sys.Country) << ' ' << r.Sys.Sunrise << ' ' << r.Sys.Sunset
      << '\n';
  out << "TimeZone " << r.TimeZone << '\n';
  out << "ID " << r.ID << '\n';
  out << "Name " << quoted(r.Name) << '\n';
  out << "COD " << r.COD << '\n';
  return out.str();
}

/// The record of testdata/london.json.
WeatherAPI london() {
  WeatherAPI r;
  r.Coord = {-0.1257, 51.5085};
  r.Weather = {{804, "Clouds", "overcast clouds", "04d"}};
  r.Base = "stations";
  // Braced values are assigned by position, in the order the members are declared: pressure 1012
  // is fifth and humidity 81 sixth. Reordering members of the same type would still compile but
  // put the numbers into other fields.
  r.Main = {9.3, 7.79, 8.2, 10.56, 1012, 81};
  r.Visability = 10000;
  r.Wind = {4.63, 250, 8.75};
  // The reply says "clouds"; the record's key is "cloud", so Clouds stays 0.
  r.DT = 1709802030;
  r.Sys = {2, 2075535, "GB", 1709793072, 1709833960};
  // Equal to the value in a zero record, so this reply alone cannot show that the key is read. The
  // Moscow record below, with 10800, does.
  r.TimeZone = 0;
  r.ID = 2643743;
  r.Name = "London";
  r.COD = 200;
  return r;
}

// nested(3) is "[[[]]]": the lists are depth levels deep and the text is twice depth bytes long.
// Around it, each enclosing object or list of the caller adds one more level.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

/// An object whose key "x" opens depth objects more, the innermost holding
/// inner under "x"; the outermost is left open for more keys.
std::string objects(std::size_t depth, std::string_view inner) {
  // objects(2, "1") gives {"x":{"x":{"x":1}} with three braces opened and two closed. Nesting is
  // therefore depth + 1 levels, and the caller must add the last brace, usually after a further
  // key that shows whether decoding went on.
  std::string text = "{";
  for (std::size_t i = 0; i < depth; ++i) text += R"("x":{)";
  text += R"("x":)";
  text += inner;
  return text + std::string(depth, '}');
}

// The expectation for inputs that fill nothing: the record stays as it was constructed. It has the
// same signature as the lambdas in the tables, so it fits Case::want.
void zero(WeatherAPI&) {}

// One row of a test table, run by expectDecode. want is a plain function pointer, so the lambdas
// in the tables cannot capture; they build what they need themselves, for example by calling
// london().
struct Case {
  const char* name;
  // Most rows build this from a string literal, which ends at the first zero byte. A raw zero byte
  // in such a literal would silently shorten the input.
  std::string input;
  void (*want)(WeatherAPI&);  // turns the zero record into the expected one
  bool wellFormed;
  // Only a view, so it must refer to something that outlives the table, as the string literals in
  // the rows do.
  std::string_view mismatch;  // the first mismatch, empty when none
};

/// Decodes c.input into a fresh record and compares record and report.
void expectDecode(const Case& c) {
  // Adds the row's name to each failure reported below; without it all rows of a table would fail
  // at the same source position with nothing to tell them apart.
  SCOPED_TRACE(c.name);
  WeatherAPI got;
  DecodeReport report = decode(c.input, got);
  // Both records start out freshly constructed; decode fills one and the row's want function fills
  // the other. Fields that want does not touch are thereby expected to stay at their initial
  // values.
  WeatherAPI want;
  c.want(want);
  EXPECT_EQ(describe(got), describe(want));
  EXPECT_EQ(report.wellFormed, c.wellFormed);
  // Checked apart from the text, because value_or below turns a missing mismatch into an empty
  // text. A mismatch that is present but empty would pass the comparison and fails here instead.
  EXPECT_EQ(report.firstMismatch.has_value(), !c.mismatch.empty());
  EXPECT_EQ(report.firstMismatch.value_or(""), c.mismatch);
}

TEST(Decode, WholeReplies) {
  const std::string londonText = readTestdata("london.json");
  const Case kCases[] = {
      {"london", londonText, [](WeatherAPI& r) { r = london(); }, true, ""},
      {"cod as a string", readTestdata("london_cod_string.json"),
       [](WeatherAPI& r) {
         r = london();
         // The string under "cod" is a mismatch and leaves the field at its initial zero, while
         // the rest of the reply is filled as usual. The expected record is therefore the London
         // one with this one field reset.
         r.COD = 0;
       },
       true, R"(cannot put string into integer field "cod")"},
      {"three conditions", readTestdata("three_conditions.json"),
       [](WeatherAPI& r) {
         r.Coord = {37.6156, 55.7522};
         r.Weather = {{701, "Mist", "mist", "50n"},
                      {600, "Snow", "light snow", "13n"},
                      {300, "Drizzle", "light intensity drizzle", "09n"}};
         r.Base = "stations";
         r.Main = {-0.41, -4.87, -1.2, 0.5, 1005, 96};
         r.Visability = 2100;
         r.Wind = {4, 190, 0};
         r.Rain.T1h = 0.25;
         // Expected to be filled here, while london() leaves it at zero: the field is reached
         // through the key "cloud" and not through "clouds".
         r.Clouds.All = 100;
         r.DT = 1709841600;
         r.Sys = {1, 9027, "RU", 1709785440, 1709825520};
         r.TimeZone = 10800;
         r.ID = 524901;
         r.Name = "Moscow";
         r.COD = 200;
       },
       true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// One value from the start; not well-formed means nothing filled.
TEST(Decode, ReadsOneValueFromTheStart) {
  const std::string londonText = readTestdata("london.json");
  // The rows draw the line between an incomplete value and text after a complete one. {"name":"A"}
  // followed by "]]]" is well-formed, because decoding stops at the closing brace. The same object
  // without that brace fills nothing, though its name was already complete.
  const Case kCases[] = {
      {"empty text", "", zero, false, ""},
      {"only spaces", " \n\t ", zero, false, ""},
      {"truncated reply", londonText.substr(0, londonText.size() / 2), zero,
       false, ""},
      {"missing closing brace", R"({"name":"A")", zero, false, ""},
      {"trailing comma", R"({"name":"A",})", zero, false, ""},
      {"second object after the first", R"({"name":"A"} {"name":"B"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"garbage after the value", R"({"name":"A"}]]] not json)",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"A\"}", zero, false, ""},
      {"escaped lone surrogate", R"({"name":"\ud800"})", zero, false, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Keys: exact, else ignoring letter case; unknown keys skipped whole.
TEST(Decode, MatchesKeysExactlyThenIgnoringCase) {
  // Two non-ASCII characters fold to letters: the Kelvin sign U+212A to k and the long s U+017F to
  // s. Some literals are split after a hex escape because such an escape takes every hex digit
  // that follows it: "\xAA" directly before an E would be read as one escape, \xAAE, which does
  // not fit a char.
  const Case kCases[] = {
      {"Name capitalised", R"({"Name":"Paris"})",
       [](WeatherAPI& r) { r.Name = "Paris"; }, true, ""},
      {"keys in capitals at every level",
       R"({"MAIN":{"Temp":1.5},"WEATHER":[{"ID":800,"Main":"Clear"}]})",
       [](WeatherAPI& r) {
         r.Main.Temp = 1.5;
         r.Weather = {{800, "Clear", "", ""}};
       },
       true, ""},
      {"Kelvin sign escaped", R"({"main":{"feels_li\u212Ae":2.5}})",
       [](WeatherAPI& r) { r.Main.Feels_like = 2.5; }, true, ""},
      {"Kelvin sign raw, other letters upper case",
       "{\"MAIN\":{\"FEELS_LI\xE2\x84\xAA"
       "E\":3}}",
       [](WeatherAPI& r) { r.Main.Feels_like = 3; }, true, ""},
      {"long s",
       "{\"\xC5\xBFys\":{\"\\u017Funri\xC5\xBF"
       "e\":7}}",
       [](WeatherAPI& r) { r.Sys.Sunrise = 7; }, true, ""},
      // The longest key that folds to a field's name: feels_like with a
      // long s and a Kelvin sign, 13 bytes. One letter more names nothing.
      {"longest folded key",
       "{\"main\":{\"feel\xC5\xBF_li\xE2\x84\xAA"
       "e\":4}}",
       [](WeatherAPI& r) { r.Main.Feels_like = 4; }, true, ""},
      {"longest folded key and one letter more",
       "{\"main\":{\"feel\xC5\xBF_li\xE2\x84\xAA"
       "es\":4}}",
       zero, true, ""},
      {"other non-ASCII letters do not fold",
       "{\"n\xC3\xA4me\":\"A\",\"\xC3\x91"
       "AME\":\"B\"}",
       zero, true, ""},
      {"near misses are unknown keys", R"({"nam":"A","names":"B","name ":"C"})",
       zero, true, ""},
      {"clouds is not cloud", R"({"clouds":{"all":40},"cloud":{"all":75}})",
       [](WeatherAPI& r) { r.Clouds.All = 75; }, true, ""},
      {"oddly named keys",
       R"({"visibility":9000,"rain":{"1h":0.5},)"
       R"("sys":{"type":1,"id":5},"timezone":-3600})",
       [](WeatherAPI& r) {
         // Here the keys are not simply the member names in another case: "visibility" fills
         // Visability, "1h" fills T1h and "type" fills Types. Matching goes by the key, whatever
         // the member is called.
         r.Visability = 9000;
         r.Rain.T1h = 0.5;
         r.Sys.Types = 1;
         r.Sys.Id = 5;
         r.TimeZone = -3600;
       },
       true, ""},
      {"unknown key's value skipped whole",
       R"({"x":{"name":"X","weather":[{"id":1}],"dt":"bad"},"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"unknown key inside a sub-record",
       R"({"main":{"temp":1,"extra":{"temp":5},"pressure":2}})",
       [](WeatherAPI& r) {
         // The 5 under "extra" must not land here. A skipped value's own keys are not matched
         // against the record around it, although "temp" is a known key one level up.
         r.Main.Temp = 1;
         r.Main.Pressure = 2;
       },
       true, ""},
      {"a key of another record", R"({"temp":5,"main":{"name":"A"}})", zero,
       true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Duplicate keys: the later is decoded over the earlier.
TEST(Decode, DecodesALaterDuplicateOverTheEarlier) {
  // Decoding over the earlier value means that objects merge field by field:
  // {"temp":1,"pressure":2} followed by {"temp":3,"humidity":4} leaves temp 3, pressure 2 and
  // humidity 4. Starting the second object from zero would lose the pressure.
  const Case kCases[] = {
      {"duplicate text", R"({"name":"A","name":"B"})",
       [](WeatherAPI& r) { r.Name = "B"; }, true, ""},
      {"duplicate through case", R"({"name":"A","NAME":"B"})",
       [](WeatherAPI& r) { r.Name = "B"; }, true, ""},
      {"duplicate number", R"({"dt":1,"dt":2})",
       [](WeatherAPI& r) { r.DT = 2; }, true, ""},
      {"duplicate of the wrong kind keeps the earlier", R"({"dt":1,"dt":"2"})",
       [](WeatherAPI& r) { r.DT = 1; }, true,
       R"(cannot put string into integer field "dt")"},
      {"duplicate sub-object merges",
       R"({"main":{"temp":1,"pressure":2},"main":{"temp":3,"humidity":4}})",
       [](WeatherAPI& r) { r.Main = {3, 0, 0, 0, 2, 4}; }, true, ""},
      {"duplicate list over a longer one",
       R"({"weather":[{"id":1,"main":"A"},{"id":2}],"weather":[{"id":9}]})",
       [](WeatherAPI& r) {
         // The list takes the length of the later one, so the old second condition is gone. The
         // element that remains is decoded over, not replaced: its id becomes 9 and its main stays
         // "A" from the first list.
         r.Weather.resize(1);
         r.Weather[0] = {9, "A", "", ""};
       },
       true, ""},
      {"duplicate list over a shorter one",
       R"({"weather":[{"id":1,"main":"A"}],)"
       R"("weather":[{"description":"d"},{"id":2},{}]})",
       [](WeatherAPI& r) {
         // The first element merges with the old one and gains only a description. The two beyond
         // the old length start from zero, so {} adds an empty condition.
         r.Weather = {{1, "A", "d", ""}, {2, "", "", ""}, {}};
       },
       true, ""},
      {"duplicate list element of the wrong kind keeps the earlier",
       R"({"weather":[{"id":1},{"id":2}],"weather":[{"main":"A"},7]})",
       [](WeatherAPI& r) {
         // The earlier list's elements serve as the starting point: the first gains main "A" and
         // keeps id 1, and the 7 in second place leaves the old id 2 alone. The mismatch path
         // counts from zero, hence weather[1].
         r.Weather.push_back({1, "A", "", ""});
         r.Weather.push_back({2, "", "", ""});
       },
       true, R"(cannot put number into object field "weather[1]")"},
      {"duplicate empty list", R"({"weather":[{"id":1}],"weather":[]})", zero,
       true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, FillsTheConditionList) {
  const Case kCases[] = {
      {"empty list", R"({"weather":[],"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"number element counts", R"({"weather":[5,{"id":2},null,"x"]})",
       [](WeatherAPI& r) {
         // An element of the wrong kind still takes up a place, so the positions of the list match
         // those of the reply: four elements give four conditions, with the id in the second. The
         // null is no mismatch, and the "x" is one that goes untold because the 5 came first.
         r.Weather.resize(4);
         r.Weather[1].ID = 2;
       },
       true, R"(cannot put number into object field "weather[0]")"},
      {"nested list element counts", R"({"weather":[[{"id":1}],{"id":2}]})",
       [](WeatherAPI& r) {
         // The inner list's {"id":1} is not lifted out; the array as a whole is one element of the
         // wrong kind and leaves an empty condition in its place.
         r.Weather.resize(2);
         r.Weather[1].ID = 2;
       },
       true, R"(cannot put array into object field "weather[0]")"},
      {"wrong kind inside an element",
       R"({"weather":[{"id":1},{"id":"two","main":"B"}]})",
       [](WeatherAPI& r) {
         r.Weather.push_back({1, "", "", ""});
         // Only the id is given up. The same element's main, which comes after the mismatch, is
         // still filled.
         r.Weather.push_back({0, "B", "", ""});
       },
       true, R"(cannot put string into integer field "weather[1].id")"},
      {"weather as an object", R"({"weather":{"id":1},"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true,
       R"(cannot put object into list field "weather")"},
      {"weather as a text", R"({"weather":"rain"})", zero, true,
       R"(cannot put string into list field "weather")"},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Every element costs a whole record, so a reply of little more than "0,"
// repeated would build millions of them: the list keeps the first 1,000.
TEST(Decode, KeepsTheFirst1000Conditions) {
  // One length to try; capped says that the list is longer than the limit, so that its last
  // element is dropped. The lengths 999, 1000 and 1001 sit directly around the limit.
  struct Length {
    std::size_t elements;
    bool capped;
  };
  const Length kLengths[] = {
      {999, false}, {1000, false}, {1001, true}, {100000, true}};
  for (const Length& c : kLengths) {
    std::string text = R"({"weather":[{"main":"First"})";
    // Starts at 1 because the opening text already holds element 0. The final element is marked
    // "Last" and those between are empty. With 1001 elements the mark is at index 1000, just past
    // the last index kept, so back() then has an empty main.
    for (std::size_t i = 1; i < c.elements; ++i)
      text += i + 1 == c.elements ? R"(,{"main":"Last"})" : ",{}";
    text += R"(],"name":"After"})";
    WeatherAPI record;
    const DecodeReport report = decode(text, record);
    EXPECT_TRUE(report.wellFormed);
    // An ASSERT, since front() and back() below are undefined on an empty list and the test must
    // stop before them.
    ASSERT_EQ(record.Weather.size(), std::min<std::size_t>(c.elements, 1000))
        << c.elements;
    EXPECT_EQ(record.Weather.front().Main, "First");
    EXPECT_EQ(record.Weather.back().Main, c.capped ? "" : "Last");
    // The key after the list is still filled, so dropped elements are read past and do not end the
    // decoding.
    EXPECT_EQ(record.Name, "After");
    EXPECT_EQ(report.firstMismatch.value_or(""),
              c.capped ? "cannot keep more than 1000 conditions" : "");
  }
  // A later, longer list is kept to the same length.
  std::string twice = R"({"weather":[{"id":1}],"weather":[{"id":2})";
  // Together with the opening {"id":2} this makes 1501 elements over an earlier list of one. The
  // limit has to hold for the whole length, not only for the first list decoded.
  for (int i = 0; i < 1500; ++i) twice += ",{}";
  twice += "]}";
  WeatherAPI record;
  decode(twice, record);
  ASSERT_EQ(record.Weather.size(), 1000u);
  EXPECT_EQ(record.Weather[0].ID, 2);
}

TEST(Decode, NullEmptiesOnlyTheConditionList) {
  const Case kCases[] = {
      {"null under weather empties the list",
       R"({"weather":[{"id":1}],"weather":null})", zero, true, ""},
      {"null elsewhere leaves the field",
       R"({"name":"A","dt":3,"main":{"temp":1},"name":null,"dt":null,)"
       R"("main":null,"coord":{"lon":null}})",
       [](WeatherAPI& r) {
         // Each null comes after a value for the same key, so the row shows that null neither
         // clears the field nor counts as a mismatch. On a field still at zero, clearing and
         // leaving would look alike.
         r.Name = "A";
         r.DT = 3;
         r.Main.Temp = 1;
       },
       true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, FillsTheRecordOnlyFromAnObject) {
  // A top-level value of another kind is still well-formed JSON: it yields a mismatch that names
  // "the record" in place of a field, and fills nothing. Null is the exception, with no mismatch,
  // just as for a field.
  const Case kCases[] = {
      {"top-level array", R"([{"name":"A"}])", zero, true,
       "cannot put array into the record"},
      {"top-level number", "42", zero, true,
       "cannot put number into the record"},
      {"top-level text", R"("London")", zero, true,
       "cannot put string into the record"},
      {"top-level true", "true", zero, true,
       "cannot put boolean into the record"},
      {"top-level null", "null", zero, true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Values of the wrong kind: the field stays, decoding goes on.
TEST(Decode, ValueOfTheWrongKindLeavesTheField) {
  // For integer fields the spelling of the number decides, not its value: 10.0 and 1e2 are whole
  // numbers and are mismatches all the same. Most rows put a good key after the bad one to show
  // that decoding goes on, and where several values are wrong only the first is reported.
  const Case kCases[] = {
      {"dt with a fraction", R"({"dt":1.5,"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true,
       R"(cannot put number with a fraction or exponent into integer field "dt")"},
      {"dt with an exponent", R"({"dt":1e2,"cod":200})",
       [](WeatherAPI& r) { r.COD = 200; }, true,
       R"(cannot put number with a fraction or exponent into integer field "dt")"},
      {"dt with a zero fraction", R"({"dt":10.0})", zero, true,
       R"(cannot put number with a fraction or exponent into integer field "dt")"},
      {"only the first mismatch is told", R"({"dt":"x","cod":"y","id":2})",
       [](WeatherAPI& r) { r.ID = 2; }, true,
       R"(cannot put string into integer field "dt")"},
      {"number into a text", R"({"name":5,"base":true})", zero, true,
       R"(cannot put number into text field "name")"},
      {"text into a real", R"({"main":{"temp":"9.3","humidity":81}})",
       [](WeatherAPI& r) { r.Main.Humidity = 81; }, true,
       R"(cannot put string into real field "main.temp")"},
      {"boolean into an integer", R"({"sys":{"sunrise":true}})", zero, true,
       R"(cannot put boolean into integer field "sys.sunrise")"},
      {"list and number for sub-records",
       R"({"main":[1,2],"sys":5,"coord":"x","wind":{"deg":3}})",
       [](WeatherAPI& r) { r.Wind.Deg = 3; }, true,
       R"(cannot put array into object field "main")"},
      {"object for a number", R"({"dt":{"value":1},"id":4})",
       [](WeatherAPI& r) { r.ID = 4; }, true,
       R"(cannot put object into integer field "dt")"},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, IntegersFitIn64Bits) {
  // The minus zero row sets dt to 5 first. Expecting zero afterwards then proves that -0 was
  // stored; had it been a mismatch, the 5 would remain.
  const Case kCases[] = {
      {"largest integers",
       R"({"dt":9223372036854775807,)"
       R"("id":-9223372036854775808})",
       [](WeatherAPI& r) {
         r.DT = INT64_MAX;
         // The macro is used because C++ has no negative literals: 9223372036854775808 would be
         // read first, without its sign, and does not fit a signed 64-bit integer.
         r.ID = INT64_MIN;
       },
       true, ""},
      {"one past the largest integer", R"({"dt":9223372036854775808})", zero,
       true,
       R"(cannot put number beyond the 64-bit range into integer field "dt")"},
      {"largest unsigned", R"({"dt":18446744073709551615})", zero, true,
       R"(cannot put number beyond the 64-bit range into integer field "dt")"},
      {"beyond unsigned", R"({"dt":18446744073709551616})", zero, true,
       R"(cannot put number beyond the 64-bit range into integer field "dt")"},
      {"one below the smallest integer", R"({"id":-9223372036854775809})", zero,
       true,
       R"(cannot put number beyond the 64-bit range into integer field "id")"},
      {"minus zero integer", R"({"dt":5,"dt":-0})", zero, true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, RealsTakeAnyNumberInRange) {
  const Case kCases[] = {
      {"minus zero into a real", R"({"coord":{"lon":-0,"lat":-0.0}})",
       [](WeatherAPI& r) {
         // A -0 without a point keeps its sign in a real field, while it is plain zero in an
         // integer field. The comparison sees the difference only because real prints the sign.
         r.Coord.Lon = -0.0;
         r.Coord.Lat = -0.0;
       },
       true, ""},
      {"zero into a real keeps its plus sign",
       R"({"coord":{"lon":0,"lat":0.0}})", zero, true, ""},
      {"integers into reals",
       R"({"main":{"temp":-5,"pressure":18446744073709551616}})",
       [](WeatherAPI& r) {
         r.Main.Temp = -5;
         // This is 2 to the 64th, one more than the largest unsigned 64-bit integer and exact as a
         // double. It shows that a real field takes integers too long for any 64-bit type. The .0
         // keeps the literal from being an integer too large to write.
         r.Main.Pressure = 18446744073709551616.0;
       },
       true, ""},
      {"underflow is within range",
       R"({"wind":{"speed":1e-400,"deg":4.9e-324}})",
       [](WeatherAPI& r) { r.Wind.Deg = 4.9e-324; }, true, ""},
      {"underflow below zero keeps its sign",
       R"({"wind":{"speed":-1e-400,"gust":-2e-324}})",
       [](WeatherAPI& r) {
         r.Wind.Speed = -0.0;
         // The smallest double above zero is about 4.94e-324. -2e-324 is less than half of that
         // from zero and so rounds to zero with its sign kept, whereas the 4.9e-324 in the row
         // before rounds to that smallest double.
         r.Wind.Gust = -0.0;
       },
       true, ""},
      {"largest double", R"({"wind":{"gust":1.7976931348623157e308}})",
       [](WeatherAPI& r) { r.Wind.Gust = 1.7976931348623157e308; }, true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, NumbersBeyondTheRangeOfADouble) {
  // A number that is too large is only a mismatch, but what follows it must still obey the
  // grammar. In {"dt":1e400.5} the ".5" stands where a comma or brace must come, so nothing is
  // filled and no mismatch is reported. At the top level 1e400 is already a complete first value,
  // and the ".5" after it is not read.
  const Case kCases[] = {
      {"1e400 in a real field", R"({"coord":{"lon":1e400,"lat":2},"name":"X"})",
       [](WeatherAPI& r) {
         r.Coord.Lat = 2;
         r.Name = "X";
       },
       true,
       R"(cannot put number beyond the range of a double into real field "coord.lon")"},
      {"-1e400 in an integer field", R"({"dt":-1e400,"cod":200})",
       [](WeatherAPI& r) { r.COD = 200; }, true,
       R"(cannot put number beyond the range of a double into integer field "dt")"},
      {"long integer beyond double range",
       R"({"id":1)" + std::string(400, '0') + R"(,"cod":1})",
       [](WeatherAPI& r) { r.COD = 1; }, true,
       R"(cannot put number beyond the range of a double into integer field "id")"},
      {"1e400 under an unknown key",
       R"({"extra":[1e400,{"x":-2E+999}],"cod":200})",
       [](WeatherAPI& r) { r.COD = 200; }, true, ""},
      {"1e400 inside the weather list",
       R"({"weather":[{"id":1e400,"main":"Rain"},1e400,{"id":3}],"dt":1.5})",
       [](WeatherAPI& r) {
         // The 1e400 in second place leaves an empty condition, as any element of the wrong kind
         // does, and inside the first element only the id is lost. The fraction under "dt" is a
         // third mismatch and is not told.
         r.Weather = {{0, "Rain", "", ""}, {}, {3, "", "", ""}};
       },
       true,
       R"(cannot put number beyond the range of a double into integer field "weather[0].id")"},
      {"1e400 into a text", R"({"name":1e400,"base":"stations"})",
       [](WeatherAPI& r) { r.Base = "stations"; }, true,
       R"(cannot put number beyond the range of a double into text field "name")"},
      {"1e400 after texts holding numbers and quotes",
       R"({"base":"1e400 \"12\\","main":{"temp":1,"feels_like":1e999,)"
       R"("temp_min":-2.5e0},"name":"\"-3\"","dt":7})",
       [](WeatherAPI& r) {
         r.Base = "1e400 \"12\\";
         r.Main.Temp = 1;
         r.Main.Temp_min = -2.5;
         r.Name = "\"-3\"";
         r.DT = 7;
       },
       true,
       R"(cannot put number beyond the range of a double into real field "main.feels_like")"},
      {"1e400 at the top level", "1e400", zero, true,
       "cannot put number beyond the range of a double into the record"},
      {"1e400 in a duplicate keeps the earlier",
       R"({"main":{"temp":4},"main":{"temp":1e400}})",
       [](WeatherAPI& r) { r.Main.Temp = 4; }, true,
       R"(cannot put number beyond the range of a double into real field "main.temp")"},
      {"1e400 and a syntax error", R"({"dt":1e400,"name":"A",})", zero, false,
       ""},
      {"1e400 and ill-formed UTF-8", "{\"dt\":1e400,\"name\":\"\xFF\"}",
       [](WeatherAPI& r) { r.Name = "\xEF\xBF\xBD"; }, true,
       R"(cannot put number beyond the range of a double into integer field "dt")"},
      {"1e400 in a truncated text", R"({"name":"A","dt":1e400)", zero, false,
       ""},
      {"1e400 glued to another number", R"({"dt":1e400-1})", zero, false, ""},
      {"1e400 followed by a fraction", R"({"dt":1e400.5})", zero, false, ""},
      {"1e400 followed by a fraction, then keys",
       R"({"dt":1e400.5,"name":"A"})", zero, false, ""},
      {"1e400 followed by e", R"({"name":"A","dt":1e400e5})", zero, false, ""},
      {"-1e400 followed by E", R"({"coord":{"lon":-1e400E+5},"cod":1})", zero,
       false, ""},
      {"1e400 followed by a point and no digit", R"({"dt":1e400.})", zero,
       false, ""},
      {"long integer beyond double range with a fraction",
       R"({"main":{"temp":1)" + std::string(400, '0') + R"(.5},"cod":1})",
       [](WeatherAPI& r) { r.COD = 1; }, true,
       R"(cannot put number beyond the range of a double into real field "main.temp")"},
      {"long integer beyond double range with two fractions",
       R"({"main":{"temp":1)" + std::string(400, '0') + R"(.5.5}})", zero,
       false, ""},
      {"long integer beyond double range followed by e",
       R"({"id":1)" + std::string(400, '0') + R"(e})", zero, false, ""},
      {"1e400 followed by a fraction after the first value",
       R"({"name":"A"} 1e400.5)", [](WeatherAPI& r) { r.Name = "A"; }, true,
       ""},
      {"1e400 at the top level, then a fraction", "1e400.5", zero, true,
       "cannot put number beyond the range of a double into the record"},
      {"largest exponent",
       R"({"wind":{"speed":1e-2147483647},"dt":1e2147483647})", zero, true,
       R"(cannot put number beyond the range of a double into integer field "dt")"},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// An exponent of ten digits or more gives the same record whichever
// Boost.JSON parses it: beyond the range of a double (the field left as it
// was), or zero.
TEST(Decode, ExponentsOfAnyLength) {
  // What counts is the size of the number, not the length of its exponent. 4.25e-2147483647 equals
  // 425e-2147483649, so taking the two fraction digits into account pushes the exponent below what
  // a signed 32-bit integer holds; it must still read as zero and not wrap round to something
  // large.
  const Case kCases[] = {
      {"ten-digit exponents",
       R"({"main":{"temp":1e4002075535,"humidity":3},)"
       R"("wind":{"speed":2.5e-4002075535,"gust":7},"name":"A"})",
       [](WeatherAPI& r) {
         // temp is missing here because its number is too large and leaves the field alone. speed
         // is missing for another reason: its number is so small that it reads as zero, which is
         // no mismatch.
         r.Main.Humidity = 3;
         r.Wind.Gust = 7;
         r.Name = "A";
       },
       true,
       R"(cannot put number beyond the range of a double into real field "main.temp")"},
      {"exponent beyond the largest",
       R"({"wind":{"speed":1e-2147483648},"cod":5})",
       [](WeatherAPI& r) { r.COD = 5; }, true, ""},
      {"largest exponent after fraction digits",
       R"({"wind":{"speed":4.25e-2147483647},"cod":5})",
       [](WeatherAPI& r) { r.COD = 5; }, true, ""},
      {"thirty-digit exponent into an integer",
       R"({"dt":-3E+)" + std::string(30, '7') + R"(,"cod":5})",
       [](WeatherAPI& r) { r.COD = 5; }, true,
       R"(cannot put number beyond the range of a double into integer field "dt")"},
      {"zero with a long exponent",
       R"({"coord":{"lon":0e4002075535,"lat":-0.0E99999999999},"cod":5})",
       [](WeatherAPI& r) {
         // A zero mantissa gives zero whatever the exponent, so 0e4002075535 is not beyond the
         // range, and -0.0 keeps its sign. The lon of the same row is plain zero and needs no
         // line.
         r.Coord.Lat = -0.0;
         r.COD = 5;
       },
       true, ""},
      {"leading zeros do not count",
       R"({"main":{"temp":2.5E+0000000000000000002,"pressure":1e-000000000001}})",
       [](WeatherAPI& r) {
         // The exponents are long only by their leading zeros: 2.5E+0000000000000000002 is 2.5
         // times 100, and 1e-000000000001 is 0.1. Judging by the count of digits would turn the
         // first into a mismatch and the second into zero.
         r.Main.Temp = 250;
         r.Main.Pressure = 0.1;
       },
       true, ""},
      {"long exponent under an unknown key",
       R"({"extra":[1e4002075535,{"x":-1E-4002075535}],"cod":5})",
       [](WeatherAPI& r) { r.COD = 5; }, true, ""},
      {"texts that look like exponents kept",
       R"({"name":"1e4002075535","base":"\"2e99999999999\\","dt":1,)"
       R"("coord":{"lat":1e-99999999999}})",
       [](WeatherAPI& r) {
         // These are texts, so their digits are kept as written; only the bare 1e-99999999999
         // under "lat" is a number, and it reads as zero.
         r.Name = "1e4002075535";
         r.Base = "\"2e99999999999\\";
         r.DT = 1;
       },
       true, ""},
      {"long exponent in a truncated reply", R"({"name":"A","dt":1e4002075535)",
       zero, false, ""},
      {"long exponent followed by a fraction",
       R"({"name":"A","dt":1e4002075535.5})", zero, false, ""},
      {"long exponent after two signs", R"({"name":"A","dt":1e+-4002075535})",
       zero, false, ""},
      {"long exponent without a mantissa", R"({"name":"A","dt":e4002075535})",
       zero, false, ""},
      {"long exponent after a point", R"({"name":"A","dt":1.e4002075535})",
       zero, false, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

TEST(Decode, TextsResolveEscapes) {
  const Case kCases[] = {
      {"escapes in texts",
       R"({"name":"S\u00e3o\nPaulo\u0000!","base":"\"\\\/\b\f\r\t",)"
       R"("sys":{"country":"\ud83d\ude00"}})",
       [](WeatherAPI& r) {
         // The length is given because the text holds a zero byte, at which a plain literal would
         // end. Counted in bytes: S, two for the a with tilde, o, the newline, five for Paulo, the
         // zero byte and the exclamation mark make 12.
         r.Name = std::string("S\xC3\xA3o\nPaulo\0!", 12);
         r.Base = "\"\\/\b\f\r\t";
         r.Sys.Country = "\xF0\x9F\x98\x80";
       },
       true, ""},
      {"runs of spaces in texts kept",
       R"({"name":"  New   York  ","weather":[{"description":"a    b"}]})",
       [](WeatherAPI& r) {
         r.Name = "  New   York  ";
         r.Weather = {{0, "", "a    b", ""}};
       },
       true, ""},
      {"raw UTF-8 kept", "{\"name\":\"Z\xC3\xBCrich\"}",
       [](WeatherAPI& r) { r.Name = "Z\xC3\xBCrich"; }, true, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Each byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD; the text stays well-formed.
TEST(Decode, IllFormedUtf8BecomesReplacementCharacters) {
  // U+FFFD is the three bytes EF BF BD in UTF-8, and there is one for each bad byte, not one for
  // each broken sequence. A byte that merely follows an unfinished sequence is judged afresh: in
  // C3 28 only C3 is replaced, and 28 stays as an opening parenthesis.
  const Case kCases[] = {
      {"ill-formed UTF-8 in a text", "{\"name\":\"\xC3\x28\"}",
       [](WeatherAPI& r) { r.Name = "\xEF\xBF\xBD("; }, true, ""},
      {"stray continuation bytes",
       "{\"name\":\"a\x80\xBF"
       "b\"}",
       [](WeatherAPI& r) {
         r.Name =
             "a\xEF\xBF\xBD\xEF\xBF\xBD"
             "b";
       },
       true, ""},
      {"bytes that start no sequence", "{\"name\":\"\xC0\xC1\xF5\xFF\"}",
       [](WeatherAPI& r) {
         r.Name = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
       },
       true, ""},
      {"overlong form", "{\"name\":\"\xC0\xAF\xE0\x80\xAF\"}",
       [](WeatherAPI& r) {
         // Both sequences have the shape of UTF-8 but spell a character in more bytes than it
         // needs, which the standard forbids. None of the bytes is then part of a valid sequence,
         // so the two and three bytes give five replacements.
         r.Name =
             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
       },
       true, ""},
      {"encoded surrogate", "{\"name\":\"\xED\xA0\x80!\"}",
       [](WeatherAPI& r) { r.Name = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"; },
       true, ""},
      {"beyond U+10FFFF", "{\"name\":\"\xF4\x90\x80\x80\"}",
       [](WeatherAPI& r) {
         r.Name = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
       },
       true, ""},
      {"sequence cut by the closing quote", "{\"name\":\"\xE2\x84\",\"dt\":1}",
       [](WeatherAPI& r) {
         // Two bytes of a three-byte sequence are there when the closing quote comes. Each is
         // replaced, and the quote still ends the text, so the key after it is read normally.
         r.Name = "\xEF\xBF\xBD\xEF\xBF\xBD";
         r.DT = 1;
       },
       true, ""},
      {"sequence cut by an escape",
       R"({"name":")"
       "\xC3"
       R"(\u00e9"})",
       [](WeatherAPI& r) { r.Name = "\xEF\xBF\xBD\xC3\xA9"; }, true, ""},
      {"well-formed sequences around ill-formed bytes kept",
       "{\"sys\":{\"country\":\"\xF0\x9F\x98\x80\xF0\x9F\x98\xE2\x82\xAC\x7F\"}"
       "}",
       [](WeatherAPI& r) {
         // The first four bytes are a whole character and stay. The next three, F0 9F 98, lack
         // their fourth and become three replacements. The E2 that interrupts them begins a
         // sequence of its own, E2 82 AC, which is kept, as is the 7F after it.
         r.Sys.Country =
             "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC"
             "\x7F";
       },
       true, ""},
      {"in a condition", "{\"weather\":[{\"description\":\"r\xE9gen\"}]}",
       [](WeatherAPI& r) {
         r.Weather.resize(1);
         r.Weather[0].Description = "r\xEF\xBF\xBDgen";
       },
       true, ""},
      {"in a key, which then names no field", "{\"name\xFF\":\"A\",\"dt\":2}",
       [](WeatherAPI& r) { r.DT = 2; }, true, ""},
      {"later duplicate with ill-formed UTF-8",
       "{\"base\":\"ok\",\"base\":\"\xFF\"}",
       [](WeatherAPI& r) { r.Base = "\xEF\xBF\xBD"; }, true, ""},
      {"escaped lone surrogate stays not well-formed", R"({"name":"\udc00"})",
       zero, false, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Texts under unknown keys are checked like any other, but ill-formed UTF-8
// is no fault of the text (see IllFormedUtf8BecomesReplacementCharacters).
TEST(Decode, SkippedTextsAreChecked) {
  // Skipping a value does not loosen the grammar: a raw control character, a bad escape or an
  // unpaired surrogate escape makes the whole reply not well-formed even where the text would be
  // thrown away. The same holds for a text under "dt", and then the mismatch is not reported
  // either.
  const Case kCases[] = {
      {"skipped text with escapes",
       R"({"x":"plain \u00e9 \ud83d\ude00 \" \\ \/ \n end","y":{"k\u0041":)"
       "\"\xC3\xA9\x7F\"},\"name\":\"A\"}",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"skipped text with a cut sequence", "{\"x\":\"ab\xC3(cd\"}", zero, true,
       ""},
      {"skipped text with a stray continuation byte", "{\"x\":\"abc\xA9xyz\"}",
       zero, true, ""},
      {"skipped text with a control character", "{\"x\":\"ab\x01yz\"}", zero,
       false, ""},
      {"skipped text with a bad hex escape", R"({"x":"abc\u12G4xyz"})", zero,
       false, ""},
      {"skipped text with a lone surrogate", R"({"x":"abc\ud800xyz"})", zero,
       false, ""},
      {"skipped text with a reversed pair", R"({"x":"abc\ude00\ud83dxyz"})",
       zero, false, ""},
      {"skipped text with a bad escape", R"({"x":"abc\qxyz"})", zero, false,
       ""},
      {"skipped key in a skipped object", "{\"x\":{\"k\xFFk\":1}}", zero, true,
       ""},
      {"skipped text never closed", R"({"x":"abcdef)", zero, false, ""},
      {"text of the wrong kind is checked too",
       "{\"dt\":\"ab\x01\",\"name\":\"A\"}", zero, false, ""},
      {"text of the wrong kind with ill-formed UTF-8",
       "{\"dt\":\"ab\xC3(\",\"name\":\"A\"}",
       [](WeatherAPI& r) { r.Name = "A"; }, true,
       R"(cannot put string into integer field "dt")"},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// Nesting deeper than 10,000 levels is not well-formed; 10,000 levels decode
// (under AddressSanitizer too, whose stack frames are larger).
TEST(Decode, LimitsTheDepth) {
  // The enclosing levels count towards the limit. Under an unknown key the outer object is one, so
  // nested(9999) reaches 10,000; in the weather list the object and the list are two, so
  // nested(9998) does. Each limit row has a partner one level deeper that fails. The rows with a
  // million levels are to be refused, not to exhaust the stack.
  const Case kCases[] = {
      {"10,000 lists", nested(10000), zero, true,
       "cannot put array into the record"},
      {"10,001 lists", nested(10001), zero, false, ""},
      {"10,000 levels through an unknown key",
       R"({"x":)" + nested(9999) + R"(,"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"10,001 levels through an unknown key",
       R"({"x":)" + nested(10000) + R"(,"name":"A"})", zero, false, ""},
      {"10,000 levels of objects", objects(9999, "1") + R"(,"name":"A"})",
       [](WeatherAPI& r) { r.Name = "A"; }, true, ""},
      {"10,001 levels of objects", objects(10000, "1") + R"(,"name":"A"})",
       zero, false, ""},
      {"10,000 levels in the weather list",
       R"({"weather":[)" + nested(9998) + R"(,{"id":2}]})",
       [](WeatherAPI& r) {
         // The deep list at index 0 is an element of the wrong kind and leaves an empty condition.
         // The id after it shows that decoding continued once all 9998 levels were closed again.
         r.Weather.resize(2);
         r.Weather[1].ID = 2;
       },
       true, R"(cannot put array into object field "weather[0]")"},
      {"10,001 levels in the weather list",
       R"({"weather":[)" + nested(9999) + R"(,{"id":2}]})", zero, false, ""},
      {"deep lists under an unknown key",
       R"({"x":)" + nested(1000000) + R"(,"name":"A"})", zero, false, ""},
      {"deep objects under an unknown key",
       R"({"x":)" +
           [] {
             std::string s;
             // Uses the known key "name" at each level, while the objects themselves sit under the
             // unknown "x". With 200,000 levels the depth limit is passed long before the
             // innermost value.
             for (int i = 0; i < 200000; ++i) s += R"({"name":)";
             s += "1";
             s += std::string(200000, '}');
             return s;
           }() +
           R"(,"name":"A"})",
       zero, false, ""},
      {"deep lists in a sub-record field",
       R"({"main":)" + nested(1000000) + R"(,"dt":1})", zero, false, ""},
      {"deep lists in the weather list",
       R"({"weather":[)" + nested(1000000) + R"(,{"id":2}]})", zero, false, ""},
      {"deep lists never closed", R"({"x":)" + std::string(1000000, '['), zero,
       false, ""},
  };
  for (const Case& c : kCases) expectDecode(c);
}

// A caller with little stack asks for a smaller limit: as deep as it, and no
// deeper, decodes.
TEST(Decode, TakesTheCallersDepthLimit) {
  // 64 is also the limit that decodeOnOwnStack passes when it has to decode on the caller's stack.
  // 2 is small enough to follow by hand: {"x":[],"name":"A"} has two levels and decodes,
  // {"x":[[]],"name":"A"} has three and does not.
  for (const std::size_t depth : {std::size_t{2}, std::size_t{64}}) {
    SCOPED_TRACE(depth);
    WeatherAPI within;
    const std::string name = R"(,"name":"A"})";
    EXPECT_TRUE(decode(R"({"x":)" + nested(depth - 1) + name, within, depth)
                    .wellFormed);
    EXPECT_EQ(within.Name, "A");
    // A new record, because the first one already holds the name "A" and could not show that
    // nothing was filled this time.
    WeatherAPI beyond;
    EXPECT_FALSE(
        decode(R"({"x":)" + nested(depth) + name, beyond, depth).wellFormed);
    EXPECT_EQ(beyond.Name, "");
  }
}

TEST(Decode, NotWellFormedLeavesTheRecordUntouched) {
  // Most inputs have a good name before the fault, so a decoder that wrote into the record while
  // still reading would be caught with "New" in it. Two also hold a 1e400, whose mismatch must not
  // be reported once the text turns out not well-formed.
  const std::string kInputs[] = {
      "",
      R"({"name":"New","dt":1)",
      "\xEF\xBB\xBF{\"name\":\"New\"}",
      "{\"name\":\"New\",\"base\":\"\x1F\"}",
      R"({"name":"New","base":"\udc00"})",
      R"({"name":"New","dt":1e400,})",
      R"({"name":"New","dt":1e400.5})",
      R"({"name":"New","x":)" + nested(10001) + "}",
  };
  for (const std::string& input : kInputs) {
    // Starts from a filled record, unlike the tables above, so that clearing the record on failure
    // would show as well as filling it. It is rebuilt for each input so that one failure does not
    // carry over to the next.
    WeatherAPI record = london();
    DecodeReport report = decode(input, record);
    EXPECT_EQ(describe(record), describe(london())) << input;
    EXPECT_FALSE(report.wellFormed) << input;
    EXPECT_FALSE(report.firstMismatch.has_value()) << input;
  }
}

TEST(Decode, SkipsLargePadding) {
  // A reply padded with unknown keys and whitespace decodes as the reply.
  std::string padded = readTestdata("london.json");
  std::string padding;
  // Each of the 20,000 unknown keys holds an object with known keys in it, whose values would
  // spoil the name, the conditions and the time if skipping ever let them through.
  for (int i = 0; i < 20000; ++i) {
    padding += R"("pad)" + std::to_string(i) +
               R"(":{"name":"X","weather":[1,2.5,"x",null,true],"dt":-1},)" +
               std::string(30, ' ') + '\n';
  }
  // Position 1 is just behind the opening brace. Each piece of padding ends in a comma and
  // whitespace, so the reply's own first key follows on correctly.
  padded.insert(1, padding);
  // Goes in before the last closing brace, and so begins with the comma that separates it from the
  // reply's last key. It adds one long text and one long run of spaces.
  padded.insert(padded.rfind('}'), R"(,"more":")" + std::string(100000, 'y') +
                                       '"' + std::string(100000, ' '));
  WeatherAPI record;
  DecodeReport report = decode(padded, record);
  EXPECT_EQ(describe(record), describe(london()));
  EXPECT_TRUE(report.wellFormed);
  EXPECT_FALSE(report.firstMismatch.has_value());
}

/// The most bytes held on the heap at once while call ran, beyond what was
/// held when it began; -1 when the heap is not counted.
template <class Call>
std::int64_t peakHeapOf(Call call) {
#ifdef WEATHER_COUNTS_HEAP
  // Other tests may have driven the peak far higher, so it is brought down to the present level
  // first. With 1000 bytes held before and at most 1500 during the call, the result is 500, even
  // if call frees everything again. Allocations by other threads in the meantime would be counted
  // too.
  const std::int64_t before = heapHeld.load();
  heapPeak = before;
  call();
  return heapPeak.load() - before;
#else
  // The call is made even when nothing can be measured, since callers may need its results.
  call();
  return -1;
#endif
}

TEST(Decode, HoldsNoCopyOfWhatItSkips) {
  // Tries the counter on a string of 1 MiB. Without the operators the result is -1, and with them
  // replaced by valgrind's the counters do not move and it is 0. Either is below 1 MiB, and the
  // test is skipped instead of passing without having measured anything.
  if (peakHeapOf([] { std::string probe(1 << 20, 'x'); }) < (1 << 20)) {
    GTEST_SKIP() << "the heap is not counted in this build";
  }
  // 12 MiB, against an allowance of 64 KiB below. A copy of even a small part of the skipped text
  // or whitespace would exceed it.
  constexpr std::size_t kSize = std::size_t{12} << 20;
  std::string unknownText = R"({"name":"A","extra":")";
  while (unknownText.size() < kSize) unknownText += R"(text \" \u00e9 Ã© )";
  unknownText += R"(","dt":1})";
  std::string whitespace = R"({"name":"A",)";
  // Cycles through the four characters JSON allows as whitespace. The remainder is at most 3, so
  // the literal's terminating zero is never picked.
  for (std::size_t i = 0; i < kSize; ++i) whitespace += " \n\r\t"[i % 4];
  whitespace += R"("dt":1})";
  // The braces copy both replies into a temporary list that lives as long as the loop. These
  // copies are made before peakHeapOf takes its starting level, so they do not count against
  // decode.
  for (const std::string& reply : {unknownText, whitespace}) {
    WeatherAPI record;
    DecodeReport report;
    // record and report are declared outside so that their contents can be checked after the
    // measurement. What decode allocates for them is part of the peak, but a one-letter name and a
    // number need next to nothing.
    const std::int64_t peak =
        peakHeapOf([&] { report = decode(reply, record); });
    EXPECT_LT(peak, 64 << 10) << reply.substr(0, 24);
    EXPECT_TRUE(report.wellFormed);
    EXPECT_EQ(record.Name, "A");
    // The key stands behind the 12 MiB, so this shows that the low peak was not reached by
    // stopping early.
    EXPECT_EQ(record.DT, 1);
  }
}

}  // namespace
}  // namespace weather
