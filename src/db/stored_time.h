// The one text form of every time that Storage writes or compares: UTC RFC 3339, "T" between date and
// time, a fraction of 3, 6 or 9 digits only when the sub-second part needs it, and "+00:00" (never "Z").
// Texts of this form sort in time order, so SQL compares them as text.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::db {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The system's wall clock; what every WallClock parameter defaults to.
std::chrono::system_clock::time_point system_now();

std::string stored_time(std::chrono::system_clock::time_point when);
// The current time in the stored form.
std::string stored_now();

// Reads an RFC 3339 time with any offset ("Z", "z", "+08:00", ...) and any number of fraction digits
// (beyond nine they are cut off). Nothing when the text is not such a time.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// A bound that the page sends (for example "2024-01-01T00:00:00.000Z") in the stored form, so that
// comparing it with stored times as text compares instants. Text that is not an RFC 3339 time is
// returned unchanged.
std::string normalize_time_bound(std::string_view text);

}  // namespace qv::db
