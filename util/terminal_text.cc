// Text made safe for a terminal, the same for the report and the run's lines.
// SPDX-License-Identifier: MIT
#include "util/terminal_text.h"

#include <algorithm>
#include <cstddef>

#include "util/utf8.h"

namespace util {
namespace {

struct CodeRange {
  char32_t first, last;
};

// Unicode 14.0.0's format characters (general category Cf), in order. Made
// by scripts/format-characters, which the suite runs to check this table
// against the system's Unicode data.
constexpr CodeRange kFormatCharacters[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
    {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};
static_assert(std::is_sorted(std::begin(kFormatCharacters),
                             std::end(kFormatCharacters),
                             [](const CodeRange& a, const CodeRange& b) {
                               return a.last < b.first;
                             }));

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

/// The code point of the well-formed sequence of length bytes at text.
char32_t decode(std::string_view text, std::size_t length) {
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3FU);
  return c;
}

}  // namespace

bool isFormatCharacter(char32_t c) {
  const CodeRange* range = std::lower_bound(
      std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
      [](const CodeRange& r, char32_t value) { return r.last < value; });
  return range != std::end(kFormatCharacters) && range->first <= c;
}

std::string safeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += kReplacementCharacter;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
      out += kReplacementCharacter;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string safeRawText(std::string_view text) {
  std::string wellFormed(text);
  replaceIllFormedUtf8(wellFormed);
  const std::string_view rest(wellFormed);
  std::string out;
  out.reserve(wellFormed.size());
  for (std::size_t at = 0; at < rest.size();) {
    // Every sequence is well-formed by now: its length is at least 1.
    const std::size_t length = utf8SequenceLength(rest.substr(at));
    const char32_t c = decode(rest.substr(at), length);
    if (isControl(c) || isFormatCharacter(c)) {
      out += kReplacementCharacter;
    } else {
      out.append(rest.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace util
