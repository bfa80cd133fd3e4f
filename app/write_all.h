// Writing a whole buffer to a descriptor, through short writes and EINTR.
// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace app {

/// Writes all of data to fd. Returns the errno of the write that failed,
/// or 0.
int writeAll(int fd, std::string_view data);

}  // namespace app
