// Dates as the views write them, in the user's locale through ICU: the abbreviated date style
// ("Dec 17, 2026" in en_US, "17.12.2026" in de_DE) with or without the short time style ("6:33
// PM"). Stateless; safe for concurrent use.
#pragma once

#include <string>

namespace varnex {

class DateText {
 public:
  // `seconds` since 1970 in `timeZone` (an IANA name; empty: the system's) and `locale` (an ICU
  // locale name such as "en_US"; empty: the user's). A time ICU cannot write gives "".
  static std::string abbreviatedDate(double seconds, const std::string& locale = {},
                                     const std::string& timeZone = {});
  static std::string abbreviatedDateAndTime(double seconds, const std::string& locale = {},
                                            const std::string& timeZone = {});
  // The same with the time's seconds ("6:33:05 PM").
  static std::string abbreviatedDateAndSeconds(double seconds, const std::string& locale = {},
                                               const std::string& timeZone = {});
  // The time of day alone in the locale's standard time style, seconds included ("6:33:05 PM").
  static std::string timeOfDay(double seconds, const std::string& locale = {},
                               const std::string& timeZone = {});
};

}  // namespace varnex
