// The response file: weather.json in the working directory.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/error.h"
#include "util/descriptor.h"
#include "weather/weather_api.h"

namespace app {

inline constexpr const char* kResponseFile = "weather.json";

/// The run's reply, written to a file of its own under a private name
/// (weather.json.XXXXXX) in the working directory. It becomes weather.json
/// only for one short step of loadJson, and never takes the place of
/// anything that was there: runs that share the directory never meet each
/// other's file, and a file of that name that is not the run's is left as
/// it is. Holds a descriptor of its own to read the file back through.
/// Destroying it removes the private file if it is still there.
class ResponseFile {
 public:
  /// The file at temporaryName, read through reader, whose device and inode
  /// it has.
  ResponseFile(std::string temporaryName, util::Descriptor reader, dev_t device,
               ino_t inode);
  ResponseFile(ResponseFile&& other) noexcept;
  ResponseFile& operator=(ResponseFile&&) = delete;
  ~ResponseFile();

 private:
  friend Result<weather::WeatherAPI> loadJson(ResponseFile& file,
                                              std::ostream& out);
  friend void removeFile(const ResponseFile& file);

  std::string temporaryName_;  // empty once the private name is gone
  util::Descriptor reader_;
  dev_t device_;
  ino_t inode_;
  std::optional<Error> removal_;  // why weather.json could not be removed
};

/// Ends the run with the fatal line "failed creating file: open
/// weather.json: file exists" when something stands at weather.json, after
/// waiting as loadJson does for a run in its step; returns when the name is
/// free. Lets a run that could not keep its reply end before its request.
void checkNameFree();

/// Writes contents to a fresh file of the run's own (mode 0666 less the
/// umask). Returns only on success: a failure removes what was written and
/// is fatal ("failed creating file: open weather.json: ...", "failed
/// writing to file: write weather.json: ..."), a failed close included.
ResponseFile createFile(std::string_view contents);

/// The run's step with weather.json, taken with the directory locked and
/// SIGINT, SIGTERM and SIGHUP held back: puts file in place as
/// weather.json without replacing anything, reads it back through the
/// run's own descriptor, decodes it into a fresh record, and removes it
/// while it is still the run's. Where the directory cannot be locked, a
/// taken name is tried again for up to two seconds. A name that stays
/// taken is fatal ("failed creating file: open weather.json: file exists"),
/// and leaves what stands there as it was. A read failure is written to out
/// as one line once the step is over and given back with the all-zero
/// record; a decoding failure is not an error. A removal failure is kept
/// for removeFile. Throws std::bad_alloc when memory runs out, having
/// removed what the run wrote.
Result<weather::WeatherAPI> loadJson(ResponseFile& file, std::ostream& out);

/// Ends the run with the fatal line of a removal that failed in loadJson,
/// its message the error's text alone ("remove weather.json: no such file
/// or directory"); returns when there was none.
void removeFile(const ResponseFile& file);

}  // namespace app
