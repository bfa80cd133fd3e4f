// Weather symbols for condition groups.
// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string_view>

namespace report {

/// Writes the symbol of a condition group (compared byte for byte, case
/// significant) to out, plain, with nothing around it. Unknown groups, the
/// empty one included, get the sun.
void iconToEmoji(std::ostream& out, std::string_view group);

}  // namespace report
