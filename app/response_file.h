// The response file: weather.json in the working directory.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/error.h"
#include "app/replacement_watch.h"
#include "util/descriptor.h"
#include "weather/weather_api.h"

namespace app {

inline constexpr const char* kResponseFile = "weather.json";

/// The run's own response file. Runs that share a working directory each
/// write a file of their own under a private name and rename it to
/// weather.json, so that no run reads, truncates or removes another's.
/// Holds the file open: the run reads back through its own descriptor.
class ResponseFile {
 public:
  ResponseFile(int fd, dev_t device, ino_t inode, ReplacementWatch watch = {})
      : fd_(fd), device_(device), inode_(inode), watch_(std::move(watch)) {}
  ResponseFile(ResponseFile&&) = default;
  ResponseFile& operator=(ResponseFile&&) = delete;

  int fd() const { return fd_.get(); }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  const ReplacementWatch& watch() const { return watch_; }

 private:
  util::Descriptor fd_;
  dev_t device_;
  ino_t inode_;
  ReplacementWatch watch_;
};

/// Writes contents to a fresh file of the run's own in the working
/// directory (mode 0666 less the umask) and renames it over kResponseFile,
/// which it replaces when it is a regular file. A symbolic link or a
/// directory of that name is refused. Returns only on success: a failure
/// removes what was written and is fatal ("failed creating file: open
/// weather.json: ...", "failed writing to file: write weather.json: ...").
ResponseFile createFile(std::string_view contents);

/// Reads file back from the start and decodes it into a fresh record. A
/// read failure is written to out as one line and given back with the
/// all-zero record; a decoding failure is not an error.
Result<weather::WeatherAPI> loadJson(const ResponseFile& file,
                                     std::ostream& out);

/// Removes kResponseFile while it is still file; one that another run has
/// put in its place is left to that run, and so is its absence when such a
/// run has already removed its own. Returns only on success: a file that
/// vanished otherwise, or one that cannot be removed, is fatal, its message
/// the error's text alone ("remove weather.json: no such file or
/// directory").
void removeFile(const ResponseFile& file);

}  // namespace app
