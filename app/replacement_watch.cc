// Tells a response file replaced by another run's from one deleted.
// SPDX-License-Identifier: MIT
#include "app/replacement_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/response_file.h"

namespace app {

ReplacementWatch::ReplacementWatch(std::string temporaryName)
    : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      temporaryName_(std::move(temporaryName)) {
  if (fd_.get() >= 0 &&
      ::inotify_add_watch(fd_.get(), ".",
                          IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0)
    fd_ = util::Descriptor();
}

bool ReplacementWatch::replaced() const {
  if (fd_.get() < 0) return false;
  // A rename shows as a MOVED_FROM and a MOVED_TO with one cookie: the
  // run's own is the one from its temporary name.
  std::uint32_t ownCookie = 0;
  bool ownSeen = false;
  alignas(inotify_event) char buffer[16 << 10];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EAGAIN: no more events
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string_view name(
          buffer + at + sizeof event,
          ::strnlen(buffer + at + sizeof event, event.len));
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) return false;
      if ((event.mask & IN_MOVED_FROM) != 0 && name == temporaryName_) {
        ownCookie = event.cookie;
      } else if ((event.mask & IN_MOVED_TO) != 0 && name == kResponseFile) {
        if (ownSeen) return true;
        ownSeen = event.cookie == ownCookie && ownCookie != 0;
      }
    }
  }
}

}  // namespace app
