// The local time zone, chosen from TZ the way the report documents it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace report {

/// Points the C library at the zone that TZ names: unset means the system's
/// zone, a leading ':' is dropped, a value starting with '/' is a zone file's
/// path, anything else is looked up under the zoneinfo directory. An empty
/// TZ, or a zone that cannot be loaded as a zone file, means UTC. Call once
/// at start, before any local time is taken.
void useLocalZone();

/// The broken-down local time of a point in time (seconds since 1970 UTC).
std::tm localTime(std::int64_t secondsSinceEpoch);

/// strftime of the local time, for short formats such as "%m/%d/%Y %H:%M".
std::string formatLocalTime(std::int64_t secondsSinceEpoch, const char* format);

}  // namespace report
