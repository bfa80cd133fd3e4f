// Resolves TZ for the C library and takes the local time of any moment.
// SPDX-License-Identifier: MIT
// A moment is any 64-bit count of seconds: 400-year cycles carry it beyond
// the years an int holds.
#include "report/local_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/descriptor.h"

// On 32-bit glibc, CMakeLists.txt asks for 64-bit time (_TIME_BITS=64).
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t),
              "local times need a 64-bit time_t");

namespace report {
namespace {

constexpr const char* kUtc = "UTC0";
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";

// Seconds in 400 Gregorian years: 146097 days, a whole number of weeks.
constexpr std::int64_t kCycle = 146097LL * 86400;

// Whether glibc can load path as a zone file, as far as its start tells.
// A FIFO or a directory is refused without blocking or reading.
bool isZoneFile(const std::string& path) {
  const util::Descriptor file(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return false;
  struct stat info = {};
  char magic[4];
  return fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
         read(file.get(), magic, sizeof magic) == sizeof magic &&
         std::memcmp(magic, "TZif", sizeof magic) == 0;
}

}  // namespace

std::string zoneSetting(const char* tz, const char* systemZone) {
  std::string path;
  if (tz == nullptr) {
    path = systemZone;
  } else {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) return kUtc;
    if (name.front() == '/') {
      path = name;
    } else {
      path.reserve(kZoneDirectory.size() + name.size());
      path += kZoneDirectory;
      path += name;
    }
  }
  // Handing glibc a name it cannot load would make it read the name as a
  // rule string (XYZ-3 is three hours east of UTC), so only a zone file or
  // UTC itself goes through.
  if (!isZoneFile(path)) return kUtc;
  return path;
}

void useLocalZone() {
  const std::string zone = zoneSetting(std::getenv("TZ"), "/etc/localtime");
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

std::tm localTime(std::int64_t secondsSinceEpoch) {
  std::tm local{};
  std::time_t t = secondsSinceEpoch;
  if (localtime_r(&t, &local) != nullptr) return local;
  // The year overflowed an int. A thousand cycles from 1970 lies past every
  // zone's listed changes, where its standing rule (or its first offset, in
  // the past) holds, just as it does at the original moment.
  const std::int64_t rest = secondsSinceEpoch % kCycle;
  t = secondsSinceEpoch > 0 ? rest + 1000 * kCycle : rest - 1000 * kCycle;
  local = std::tm{};
  localtime_r(&t, &local);
  return local;
}

std::string formatLocalTime(std::int64_t secondsSinceEpoch,
                            const char* format) {
  const std::tm local = localTime(secondsSinceEpoch);
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return {text, length};
}

}  // namespace report
