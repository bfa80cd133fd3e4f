// Text made safe for a terminal, the same for the report and the run's lines.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace util {

/// Whether c is a Unicode format character (general category Cf): the
/// bidirectional controls, the zero-width characters, the soft hyphen, the
/// tag characters and the like, which change how the text around them shows
/// without showing themselves.
bool isFormatCharacter(char32_t c);

/// A text from the reply made safe for a terminal: every control character
/// (U+0000-U+001F, U+007F, U+0080-U+009F) becomes U+FFFD. Other bytes pass
/// unchanged, also where they are not well-formed UTF-8.
std::string safeText(std::string_view text);

/// Text from outside whose bytes nothing has checked (the service's message,
/// a status line's reason phrase, a library's error text) made safe for a
/// terminal: each byte that is not part of well-formed UTF-8 becomes U+FFFD,
/// and so does every control character, as in safeText, and every format
/// character (isFormatCharacter).
std::string safeRawText(std::string_view text);

}  // namespace util
