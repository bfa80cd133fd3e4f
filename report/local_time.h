// Local time for the report: the zone from TZ, and any 64-bit moment in it.
// SPDX-License-Identifier: MIT
// The zone is the system's when TZ is unset and UTC when none loads; any
// 64-bit point in time gets its broken-down time and strftime.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace report {

/// Points the C library at the zone that TZ names: unset means the system's
/// zone (/etc/localtime), a leading ':' is dropped, a value starting with '/'
/// is a zone file's path, anything else is looked up under
/// /usr/share/zoneinfo. An empty TZ, or a zone that cannot be loaded as a
/// zone file, means UTC. Sets TZ to the outcome of zoneSetting and calls
/// tzset. Call once at start, before any local time is taken.
void useLocalZone();

/// The TZ value that useLocalZone hands the C library for the TZ value tz
/// (nullptr when TZ is unset, which means the zone file systemZone): the
/// absolute path of a readable regular file that starts with the zone-file
/// magic "TZif", or "UTC0" when there is none.
std::string zoneSetting(const char* tz, const char* systemZone);

/// The broken-down local time of a point in time (seconds since 1970 UTC).
/// Every int64 value is accepted. Beyond the years an int can count (about
/// 2.1e9 years away), the result is that of the moment a whole number of
/// 400-year cycles nearer: the same month, day, weekday and clock time, as
/// the calendar repeats every 400 years, but a different tm_year.
std::tm localTime(std::int64_t secondsSinceEpoch);

/// strftime of localTime, for short formats such as "%m/%d/%Y %H:%M"; the
/// result is empty when it would pass 127 bytes.
std::string formatLocalTime(std::int64_t secondsSinceEpoch, const char* format);

}  // namespace report
