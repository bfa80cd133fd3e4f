// Boost.JSON compiled in, for builds that do not link the system's library.
// SPDX-License-Identifier: MIT
#include <boost/json/src.hpp>
