// The response file: weather.json in the working directory.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/directory_lock.h"
#include "app/error.h"
#include "util/descriptor.h"

namespace app {

inline constexpr const char* kResponseFile = "weather.json";

/// What the weather.json step gave back.
struct Reading {
  std::string text;  // the file's bytes, up to a read error
  // "read weather.json: ...": the text is not the whole reply.
  std::optional<Error> readError;
  // "remove weather.json: ...": the file stays, and the run must say so.
  std::optional<Error> removeError;
};

/// The run's reply on its way through weather.json. It is written to a file
/// of the run's own under a private name (weather.json.XXXXXX) in the
/// working directory, which becomes weather.json only for the short step of
/// readBack, and never takes the place of anything that was there: runs that
/// share the directory never meet each other's file, and a file of that
/// name that is not the run's is left as it is. Use the steps in order; an
/// error from one of them ends the run, and leaves nothing of the run's
/// behind. Destroying it removes the private file if it is still there.
class ResponseFile {
 public:
  /// err gets the line saying that the run waits for another run.
  explicit ResponseFile(std::ostream& err) : turns_(err) {}
  ~ResponseFile();
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

  /// With the directory's lock (see DirectoryTurns::lock), checks that
  /// nothing stands at weather.json: otherwise gives the error "failed
  /// creating file: open weather.json: file exists", with a note that
  /// names the directory and says that the file is not this run's, is left
  /// alone, and may be removed if no weather run is going.
  std::optional<Error> checkName();

  /// Makes the private file, mode 0666 less the umask (where the file
  /// system refuses to change the mode, the mode it was made with).
  /// Error: "failed creating file: open weather.json: reason".
  std::optional<Error> makePrivateFile();

  /// Writes the reply to the private file, a failed close included, and
  /// opens it again for reading, checked to be the same file. Error:
  /// "failed writing to file: write weather.json: reason".
  std::optional<Error> write(std::string_view reply);

  /// The weather.json step, taken with the directory's lock and the
  /// signals held back: puts the private file in place as weather.json
  /// without replacing anything, reads it back through the run's own
  /// descriptor (never through the name), and removes it while it is still
  /// the run's (a file put in
  /// its place stays). Where neither a no-replace rename nor a hard link
  /// works, weather.json is made afresh (O_EXCL) and the reply copied in.
  /// Where the directory cannot be locked, a taken name is tried again for
  /// up to two seconds. Errors: a taken name as for checkName, the busy
  /// directory, "failed creating file: ..." and "failed writing to file:
  /// ...". Throws std::bad_alloc when memory runs out, having removed what
  /// the run wrote.
  Result<Reading> readBack();

 private:
  // Removes the private file, with the signals held back.
  void discard();
  // The step itself, with the signals held back: the errno of a failure to
  // put the file in place (EEXIST: the name is taken), or 0. writing tells
  // a failure of the copy's write.
  int placeReadRemove(Reading& reading, bool& writing);
  int place(bool& writing);
  int copyIntoPlace(bool& writing);
  // Opens the reader on the file at name once it is written and closed (a
  // FAT file system through FUSE reads back zeros through the descriptor
  // that wrote), and checks that it is the run's own file by its device
  // and inode. Returns an errno, or kReplaced.
  int openReader(const char* name);

  DirectoryTurns turns_;
  std::string privateName_;  // empty while there is no private file
  util::Descriptor writer_;
  util::Descriptor reader_;  // on the file that becomes weather.json
  // The run's file, by which it is told apart from anything put at its
  // names.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace app
