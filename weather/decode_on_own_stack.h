// Decoding a reply on a thread whose stack is sized for the deepest reply.
// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "weather/decode.h"
#include "weather/weather_api.h"

namespace weather {

/// decode(text, record) on a thread with a stack of its own, large enough
/// for kMaxDepth levels whatever RLIMIT_STACK is. Where no such thread can
/// be had (memory so short that its stack cannot be mapped), decodes on the
/// caller's stack, which may be small: a reply nested deeper than a few
/// dozen levels then counts as not well-formed. The thread starts with the
/// caller's signal mask. Throws only std::bad_alloc.
DecodeReport decodeOnOwnStack(std::string_view text, WeatherAPI& record);

}  // namespace weather
