/*
 * Formats times through ICU in a given or default locale and time zone. The public methods differ
 * only in the time style and in whether the date is included; format() does the work for all of
 * them and makes a new formatter at each call, so no state is shared.
 */
#include "VarnexKessa/app/DateText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace varnex {
namespace {

std::string format(double seconds, const std::string& locale, const std::string& timeZone,
                   icu::DateFormat::EStyle time, bool withDate = true) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  // withDate is tested first; with a date, kNone as the time style means the date alone.
  std::unique_ptr<icu::DateFormat> formatter(
      !withDate ? icu::DateFormat::createTimeInstance(time, where)
      : time == icu::DateFormat::kNone
          ? icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where)
          : icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, time, where));
  // ICU gives null when it cannot create a formatter; the caller then gets an empty text.
  if (!formatter) return {};
  // The formatter takes ownership of the zone. ICU answers an unknown name with a zone that
  // behaves as GMT, not with null.
  if (!timeZone.empty())
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  icu::UnicodeString text;
  // ICU counts in milliseconds: 1.5 seconds become 1500.
  formatter->format(seconds * 1000.0, text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::string DateText::abbreviatedDate(double seconds, const std::string& locale,
                                      const std::string& timeZone) {
  return format(seconds, locale, timeZone, icu::DateFormat::kNone);
}

std::string DateText::abbreviatedDateAndTime(double seconds, const std::string& locale,
                                             const std::string& timeZone) {
  return format(seconds, locale, timeZone, icu::DateFormat::kShort);
}

std::string DateText::abbreviatedDateAndSeconds(double seconds, const std::string& locale,
                                                const std::string& timeZone) {
  return format(seconds, locale, timeZone, icu::DateFormat::kMedium);
}

std::string DateText::timeOfDay(double seconds, const std::string& locale,
                                const std::string& timeZone) {
  return format(seconds, locale, timeZone, icu::DateFormat::kMedium, false);
}

}  // namespace varnex
