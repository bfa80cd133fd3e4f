// The report style: white and bold labels, on a terminal only.
// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string_view>

namespace report {

/// Whether labels are styled: NO_COLOR is absent (an empty value counts as
/// present), TERM is not exactly "dumb", and standard output is a terminal
/// (isatty on descriptor 1, which is the TCGETS query). Asks afresh on every
/// call: call it once at start and keep the answer.
bool stylingWanted();

/// Writes piece in the report style when on, else plain. A piece ending in a
/// line end keeps it inside the style; the reset follows it.
void writeStyled(std::ostream& out, bool on, std::string_view piece);

}  // namespace report
