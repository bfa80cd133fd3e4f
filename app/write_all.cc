// Writing a whole buffer to a descriptor, through short writes and EINTR.
// SPDX-License-Identifier: MIT
#include "app/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace app {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace app
