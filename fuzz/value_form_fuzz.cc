// Fuzz target for the value forms: formatReal and safeText.
// SPDX-License-Identifier: MIT
// The first 8 bytes of the input are a double for formatReal, and the whole
// input is text for safeText.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "report/value_form.h"
#include "util/terminal_text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "value_form_fuzz: %s: \"", what);
  for (char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c & 0xff);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// A decimal as significant digits (no leading or trailing zeros, empty
/// for zero) and the decimal exponent of the leading one.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

/// The shortest round-trip digits of a finite value, by the standard
/// library's shortest scientific form ("d.ddde+XX").
Decimal shortest(double value) {
  char buffer[64];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                    std::chars_format::scientific);
  const std::string_view form(buffer, static_cast<std::size_t>(r.ptr - buffer));
  const std::size_t e = form.find('e');
  Decimal d;
  for (char c : form.substr(0, e))
    if (isDigit(c)) d.digits += c;
  std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1),
                  form.data() + form.size(), d.exponent);
  if (d.digits == "0") d.digits.clear();
  return d;
}

void checkReal(double value) {
  const std::string text = report::formatReal(value);
  auto bad = [&](const char* what) {
    std::fprintf(stderr, "value_form_fuzz: the double with bits %016llx\n",
                 static_cast<unsigned long long>(bitsOf(value)));
    fail(what, text);
  };
  if (std::isnan(value)) {
    if (text != "NaN") bad("NaN not written NaN");
    return;
  }
  if (std::isinf(value)) {
    if (text != (value < 0 ? "-Inf" : "+Inf")) bad("bad infinity");
    return;
  }

  // Reads back as the same double, bit for bit (the sign of zero too).
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) bad("not read whole");
  if (bitsOf(back) != bitsOf(value)) bad("does not read back");

  // Take the text apart by the grammar of the two forms.
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  if (negative != std::signbit(value)) bad("wrong sign");

  std::string intDigits, fracDigits;
  std::size_t at = 0;
  while (at < rest.size() && isDigit(rest[at])) intDigits += rest[at++];
  if (intDigits.empty()) bad("no leading digit");
  if (at < rest.size() && rest[at] == '.') {
    ++at;
    while (at < rest.size() && isDigit(rest[at])) fracDigits += rest[at++];
    if (fracDigits.empty()) bad("point without digits");
    if (fracDigits.back() == '0') bad("trailing zero after the point");
  }

  Decimal got;
  if (at < rest.size()) {
    // Exponent form: d[.ddd]e±XX, at least two exponent digits, no more
    // than the exponent needs.
    if (rest[at] != 'e') bad("unexpected character");
    if (intDigits.size() != 1 || intDigits[0] == '0')
      bad("exponent form without one leading digit 1-9");
    ++at;
    if (at == rest.size() || (rest[at] != '+' && rest[at] != '-'))
      bad("exponent without sign");
    const bool negativeExponent = rest[at++] == '-';
    const std::string_view exponentDigits = rest.substr(at);
    if (exponentDigits.size() < 2) bad("fewer than two exponent digits");
    if (exponentDigits.size() > 2 && exponentDigits[0] == '0')
      bad("exponent padded beyond two digits");
    for (char c : exponentDigits)
      if (!isDigit(c)) bad("exponent not decimal");
    for (char c : exponentDigits) got.exponent = got.exponent * 10 + (c - '0');
    if (negativeExponent) got.exponent = -got.exponent;
    got.digits = intDigits + fracDigits;
    if (value == 0 || (got.exponent >= -4 && got.exponent <= 5))
      bad("exponent form where plain is due");
  } else {
    // Plain form: no leading zero before other integer digits.
    if (intDigits.size() > 1 && intDigits[0] == '0') bad("leading zero");
    const std::string all = intDigits + fracDigits;
    const std::size_t first = all.find_first_not_of('0');
    if (first != std::string::npos) {
      got.exponent =
          static_cast<int>(intDigits.size()) - 1 - static_cast<int>(first);
      got.digits = all.substr(first);
      got.digits.erase(got.digits.find_last_not_of('0') + 1);
      if (got.exponent < -4 || got.exponent > 5)
        bad("plain form where the exponent form is due");
    } else if (value != 0) {
      bad("zero digits for a value that is not zero");
    }
  }

  const Decimal want = shortest(value);
  if (got.digits != want.digits) bad("digits are not the shortest");
  if (!want.digits.empty() && got.exponent != want.exponent)
    bad("wrong decimal exponent");
}

bool isControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool isC1(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void checkSafeText(std::string_view input) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string out = util::safeText(input);

  for (std::size_t i = 0; i < out.size(); ++i) {
    if (isControl(static_cast<unsigned char>(out[i])))
      fail("control byte left in", out);
    if (isC1(out, i)) fail("C1 control left in", out);
  }

  // Walk input and output together: each control character of the input
  // (one byte, or C2 80-9F) stands as one U+FFFD in the output, and every
  // other byte stands as itself, in order, with nothing added.
  std::string_view rest = out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const bool c1 = isC1(input, i);
    if (c1 || isControl(static_cast<unsigned char>(input[i]))) {
      if (!rest.starts_with(kReplacement)) fail("control not replaced", out);
      rest.remove_prefix(kReplacement.size());
      if (c1) ++i;
    } else {
      if (rest.empty() || rest.front() != input[i])
        fail("byte not preserved", out);
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty()) fail("bytes added at the end", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size >= sizeof(double)) {
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    checkReal(value);
  }
  checkSafeText({reinterpret_cast<const char*>(data), size});
  return 0;
}
