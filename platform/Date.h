// A point in time, kept as seconds since 2001-01-01 00:00:00 UTC: the form every JSON file of the
// system writes a date in. Immutable value.
#pragma once

#include <compare>

namespace kessa {

// Seconds from 1970-01-01 to 2001-01-01 UTC. Dates in stored files depend on it: never change.
inline constexpr double kReferenceDateOffset = 978'307'200.0;

struct Date {
  double sinceReferenceDate = 0;

  static Date fromUnixSeconds(double seconds) { return Date{seconds - kReferenceDateOffset}; }
  double unixSeconds() const { return sinceReferenceDate + kReferenceDateOffset; }
  Date adding(double seconds) const { return Date{sinceReferenceDate + seconds}; }
  // Seconds from `other` to this date (negative when this date is earlier).
  double secondsSince(Date other) const { return sinceReferenceDate - other.sinceReferenceDate; }

  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace kessa
