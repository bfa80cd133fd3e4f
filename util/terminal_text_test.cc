// Tests of the terminal-safe forms of reply texts and outside text.
// SPDX-License-Identifier: MIT
#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace util {
namespace {

TEST(SafeText, ReplacesControlCharacters) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", ""},
      {"London", "London"},
      {"S\u00E3o Paulo \u2601\uFE0F", "S\u00E3o Paulo \u2601\uFE0F"},
      {"\x1b[31mred", "\uFFFD[31mred"},
      {std::string_view("a\0b", 3), "a\uFFFDb"},
      {"tab\there\nline\r", "tab\uFFFDhere\uFFFDline\uFFFD"},
      {"\x1f\x20\x7e\x7f", "\uFFFD \x7e\uFFFD"},
      {"\u0080x\u009b[2J\u009f", "\uFFFDx\uFFFD[2J\uFFFD"},
      {"\u00A0\u00BF\u00C0", "\u00A0\u00BF\u00C0"},  // C2 A0, C2 BF, C3 80
      {"\u0100\u0480", "\u0100\u0480"},  // C4 80, D2 80: not C1 controls
  };
  for (const Case& c : kCases) EXPECT_EQ(safeText(c.in), c.want) << c.in;
}

// Ill-formed UTF-8 cannot come from the decoder, but any bytes stay safe:
// the controls among them are replaced and the rest pass unchanged.
TEST(SafeText, PassesOtherBytesUnchanged) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"\xC2", "\xC2"},            // a lead byte at the end
      {"\xC2\x1b", "\xC2\uFFFD"},  // a lead byte before a control
      {"\xC2\xC2\x85", "\xC2\uFFFD"},
      {"\x80\x9b\xff\xfe", "\x80\x9b\xff\xfe"},  // lone continuation bytes
      {"\xE0\x80\x85", "\xE0\x80\x85"},          // an overlong form
  };
  for (const Case& c : kCases) EXPECT_EQ(safeText(c.in), c.want);
}

// Text whose bytes nothing has checked: what is not well-formed UTF-8 goes
// too, one U+FFFD a byte.
TEST(SafeRawText, ReplacesIllFormedBytesAndControls) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", ""},
      {"Not Found", "Not Found"},
      {"S\u00E3o \u2601\uFE0F \U0001F327", "S\u00E3o \u2601\uFE0F \U0001F327"},
      {"A\x9b"
       "31mRED\xff",
       "A\uFFFD31mRED\uFFFD"},       // lone 8-bit CSI
      {"A\u009b31m", "A\uFFFD31m"},  // C1 in UTF-8
      {"tab\there\x1b\x7f", "tab\uFFFDhere\uFFFD\uFFFD"},
      {"\xC2", "\uFFFD"},            // a lead byte at the end
      {"\xC2\x1b", "\uFFFD\uFFFD"},  // a lead byte before a control
      {"\xC0\xAF", "\uFFFD\uFFFD"},  // an overlong '/'
      {"\xE0\x80\x85", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x8C", "\uFFFD\uFFFD\uFFFD"},            // cut short
      {"\xE2\x98\x81\xE2\x98", "\u2601\uFFFD\uFFFD"},
      {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},
  };
  for (const Case& c : kCases) EXPECT_EQ(safeRawText(c.in), c.want) << c.in;
}

// Format characters change how the text around them shows: a right-to-left
// override turns "txt.exe" around, a zero-width space hides a word's join.
TEST(SafeRawText, ReplacesFormatCharacters) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"key \u202Eexe.txt", "key \uFFFDexe.txt"},  // right-to-left override
      {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u2066a\u2067b\u2068c\u2069", "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
      {"\u200E\u200F\u061C", "\uFFFD\uFFFD\uFFFD"},  // marks
      {"in\u200Bval\u200C\u200Did", "in\uFFFDval\uFFFD\uFFFDid"},
      {"\u2060\u2064\uFEFFx", "\uFFFD\uFFFD\uFFFDx"},
      {"soft\u00ADhyphen", "soft\uFFFDhyphen"},
      {"\u180E\u0600\u06DD", "\uFFFD\uFFFD\uFFFD"},
      {"\U000E0001\U000E0020\U000E007F", "\uFFFD\uFFFD\uFFFD"},  // tags
      // Neighbours of the ranges are no format characters.
      {"\u00AC\u00AE\u200A\u2010\u2029\u205F\u2065\u2070",
       "\u00AC\u00AE\u200A\u2010\u2029\u205F\u2065\u2070"},
      {"\uFEFE\uFF00\U000E0000\U000E0002\U000E001F\U000E0080",
       "\uFEFE\uFF00\U000E0000\U000E0002\U000E001F\U000E0080"},
  };
  for (const Case& c : kCases) EXPECT_EQ(safeRawText(c.in), c.want) << c.in;
}

// Reply texts keep them: a zero-width non-joiner belongs in Persian names.
TEST(SafeText, KeepsFormatCharacters) {
  EXPECT_EQ(safeText("\u0645\u06CC\u200C\u0631\u0648\u062F"),
            "\u0645\u06CC\u200C\u0631\u0648\u062F");
  EXPECT_EQ(safeText("\u202E"), "\u202E");
}

TEST(FormatCharacters, TheEdgesOfEachRange) {
  const char32_t kIn[] = {0xAD,    0x600,   0x605,   0x200B, 0x200F,
                          0x202A,  0x202E,  0x2060,  0x2064, 0x2066,
                          0x206F,  0xFEFF,  0xFFF9,  0xFFFB, 0x1D173,
                          0x1D17A, 0xE0001, 0xE0020, 0xE007F};
  const char32_t kOut[] = {0,       0x20,    0x41,    0xAC,    0xAE,    0x5FF,
                           0x606,   0x200A,  0x2010,  0x2029,  0x202F,  0x2065,
                           0x2070,  0xFEFE,  0xFF00,  0xFFFC,  0x1D172, 0x1D17B,
                           0xE0000, 0xE0002, 0xE001F, 0xE0080, 0x10FFFF};
  for (const char32_t c : kIn) EXPECT_TRUE(isFormatCharacter(c)) << +c;
  for (const char32_t c : kOut) EXPECT_FALSE(isFormatCharacter(c)) << +c;
}

}  // namespace
}  // namespace util
