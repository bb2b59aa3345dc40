/*
 * Turns HTTP date text into a Date through ICU. The text is converted to UTF-16 once, then each
 * pattern is tried until one reads it to the end. Every attempt opens its own formatter, so calls
 * share no mutable state.
 */
#include "platform/HttpDate.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <vector>

namespace kessa {
namespace {

// Unicode date-format patterns, in the order RFC 9110 lists the forms.
constexpr std::array<const char16_t*, 3> kPatterns = {
    u"EEE, dd MMM yyyy HH:mm:ss zzz",
    u"EEEE, dd-MMM-yy HH:mm:ss zzz",
    u"EEE MMM d HH:mm:ss yyyy",
};

struct FormatCloser {
  void operator()(UDateFormat* format) const { udat_close(format); }
};

std::optional<std::vector<UChar>> utf16(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measures only: without a buffer ICU sets the length and reports an overflow, which is expected
  // here, while malformed UTF-8 is a real failure.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> units(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), length + 1, nullptr, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Drops the terminator's slot, so that size() is the text length parseWith compares the end
  // position with.
  units.resize(static_cast<std::size_t>(length));
  return units;
}

std::optional<double> parseWith(const char16_t* pattern, const std::vector<UChar>& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UDateFormat, FormatCloser> format(
      udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", u"GMT", -1,
                reinterpret_cast<const UChar*>(pattern), -1, &status));
  if (U_FAILURE(status)) return std::nullopt;
  // Lenient parsing would roll 32 January over to 1 February instead of refusing it.
  udat_setLenient(format.get(), false);
  int32_t position = 0;
  const auto length = static_cast<int32_t>(text.size());
  UDate milliseconds = udat_parse(format.get(), text.data(), length, &position, &status);
  // Trailing text leaves the position short of the length, so a partial match fails.
  if (U_FAILURE(status) || position != length) return std::nullopt;
  return milliseconds / 1000.0;
}

}  // namespace

std::optional<Date> HttpDate::parse(std::string_view text) {
  auto units = utf16(text);
  if (!units || units->empty()) return std::nullopt;
  for (const char16_t* pattern : kPatterns) {
    if (auto seconds = parseWith(pattern, *units)) return Date::fromUnixSeconds(*seconds);
  }
  return std::nullopt;
}

}  // namespace kessa
