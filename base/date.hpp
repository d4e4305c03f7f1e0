#pragma once
#include <compare>

namespace orvia {

// A point in wall-clock time: seconds since 2001-01-01 00:00:00 UTC.
struct Date {
    static constexpr double unixEpochOffset = 978307200.0;  // 1970 -> 2001

    double sinceReferenceDate = 0;

    static Date fromUnixSeconds(double unix) { return Date{unix - unixEpochOffset}; }
    double unixSeconds() const { return sinceReferenceDate + unixEpochOffset; }
    Date adding(double seconds) const { return Date{sinceReferenceDate + seconds}; }
    double secondsSince(Date other) const { return sinceReferenceDate - other.sinceReferenceDate; }

    auto operator<=>(const Date&) const = default;
};

// A date earlier than any real one (0001-01-01 00:00:00 UTC); closes time windows.
inline constexpr Date distantPast{-63114076800.0};

}  // namespace orvia
