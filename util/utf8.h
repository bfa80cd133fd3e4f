// Ill-formed UTF-8 made well-formed with U+FFFD, the same in every folder.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace util {

/// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// The length of the well-formed UTF-8 sequence that text starts with; 0
/// when its first byte starts none.
constexpr std::size_t utf8SequenceLength(std::string_view text) {
  // By the highest first byte: the length of the sequence and the range of
  // its second byte, which rules out overlong forms, surrogates and values
  // beyond U+10FFFF.
  struct Lead {
    unsigned last, length, low, high;
  };
  constexpr Lead kLeads[] = {
      {0x7F, 1, 0, 0},       {0xC1, 0, 0, 0},       {0xDF, 2, 0x80, 0xBF},
      {0xE0, 3, 0xA0, 0xBF}, {0xEC, 3, 0x80, 0xBF}, {0xED, 3, 0x80, 0x9F},
      {0xEF, 3, 0x80, 0xBF}, {0xF0, 4, 0x90, 0xBF}, {0xF3, 4, 0x80, 0xBF},
      {0xF4, 4, 0x80, 0x8F}, {0xFF, 0, 0, 0}};
  auto byte = [text](std::size_t i) -> unsigned {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const Lead* lead = kLeads;
  while (byte(0) > lead->last) ++lead;
  if (lead->length < 2) return lead->length;
  if (byte(1) < lead->low || byte(1) > lead->high) return 0;
  for (std::size_t i = 2; i < lead->length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return lead->length;
}

/// Replaces each byte of text that is not part of a well-formed UTF-8
/// sequence with U+FFFD; well-formed text is left as it is, uncopied.
inline void replaceIllFormedUtf8(std::string& text) {
  std::string repaired;
  std::size_t copied = 0;  // text before this is in repaired
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length =
            utf8SequenceLength(std::string_view(text).substr(at))) {
      at += length;
      continue;
    }
    repaired.append(text, copied, at - copied).append(kReplacementCharacter);
    copied = ++at;
  }
  if (copied == 0) return;
  text = std::move(repaired.append(text, copied));
}

}  // namespace util
