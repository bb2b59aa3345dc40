/*
 * Decides whether a failed request is tried again and when. next() asks retryable() first, then
 * doubles a base delay with each attempt up to a cap, adds random jitter and lets a later time
 * asked for by the service win. retryAfter() is the separate step that turns a header value into
 * seconds; next() reads such a delay from the failure itself. The current time is passed in, so no
 * function here reads a clock.
 */
#include "KessaCore/network/ImportRetryPolicy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "KessaCore/records/KessaFailure.h"
#include "platform/HttpDate.h"
#include "platform/TransportError.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// The service's statuses that a later attempt may cure; those without a name are only ever
// the service's (425 too early, 429 too many requests, 502 bad gateway, 520-524 its proxy's).
constexpr std::array<std::int64_t, 12> kTransientStatuses = {KessaFailure::kExpired,
                                                             425,
                                                             429,
                                                             KessaFailure::kInternal,
                                                             502,
                                                             KessaFailure::kUnavailable,
                                                             KessaFailure::kTimedOut,
                                                             520,
                                                             521,
                                                             522,
                                                             523,
                                                             524};

// Caps only the number that is stored; the delay has stopped growing by attempt 6.
constexpr std::int64_t kLargestStoredAttempt = 30;
constexpr double kLongestBaseDelay = 60;
constexpr double kLongestJitter = 2;
// A double holds every whole number up to 2^53 exactly, so the draw is converted without rounding.
constexpr std::uint64_t kJitterSteps = std::uint64_t{1} << 53;

bool isAsciiDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a digit string as a double. strtod follows the C locale's rules only in the "C" locale,
// but a string of ASCII digits has no separator, so every locale reads it the same way.
double secondsFromDigits(const std::string& digits) {
  // strtod sets errno on a range error but does not clear it on success, so an older value would
  // be taken for an overflow.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(digits.c_str(), &end);
  if (errno == ERANGE || end != digits.c_str() + digits.size() || !std::isfinite(value)) {
    return std::numeric_limits<double>::max();
  }
  return value;
}

}  // namespace

bool ImportRetryPolicy::retryable(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const KessaFailure*>(&error)) {
    // The status alone is not enough: a 503 raised by the client itself has the same number but is
    // not retried.
    return failure->remote() && std::find(kTransientStatuses.begin(), kTransientStatuses.end(),
                                          failure->status()) != kTransientStatuses.end();
  }
  if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
    return transport->transient();
  }
  return false;
}

std::optional<ImportRetryState> ImportRetryPolicy::next(const std::exception& error,
                                                        std::int64_t attempt, Date now,
                                                        RandomSource& random) {
  if (!retryable(error)) return std::nullopt;
  const std::int64_t a = std::max<std::int64_t>(attempt, 1);
  // Attempts 1 to 5 give 2, 4, 8, 16 and 32 seconds; from 6 on, 64 is cut to 60. Limiting the
  // exponent also keeps a huge attempt number from overflowing to infinity.
  const double base =
      std::min(std::exp2(static_cast<double>(std::min<std::int64_t>(a, 6))), kLongestBaseDelay);

  std::optional<Date> notBefore;
  if (const auto* failure = dynamic_cast<const KessaFailure*>(&error)) {
    if (auto delay = failure->retryAfter()) {
      // NaN fails the comparison and counts as 0, as a negative delay does.
      notBefore = now.adding(*delay > 0 ? *delay : 0);
    }
  }

  // A tenth of the base, at most 2 seconds: base 8 allows 0.8, while base 32 would allow 3.2 and
  // is cut to 2.
  const double jitterBound = std::min(base * 0.1, kLongestJitter);
  const double jitter = jitterBound * static_cast<double>(random.uniform(kJitterSteps)) /
                        static_cast<double>(kJitterSteps);
  const Date candidate = now.adding(base + jitter);
  // The later time wins, so nextAttempt is never before notBefore. On attempt 3 the candidate is
  // at least 8 seconds away: a requested delay of 30 replaces it, one of 5 does not.
  const Date nextAttempt = notBefore && *notBefore >= candidate ? *notBefore : candidate;

  return ImportRetryState{
      .attempt = std::min(a, kLargestStoredAttempt),
      .nextAttempt = nextAttempt,
      .notBefore = notBefore,
  };
}

std::optional<double> ImportRetryPolicy::retryAfter(std::optional<std::string_view> value,
                                                    Date now) {
  if (!value) return std::nullopt;
  const std::string text = UnicodeText::trimmingBlanksAndNewlines(*value);
  // Must come before the digit test, which is true for an empty string.
  if (text.empty()) return std::nullopt;
  if (isAsciiDigits(text)) return secondsFromDigits(text);
  const auto date = HttpDate::parse(text);
  if (!date) return std::nullopt;
  const double delay = date->secondsSince(now);
  return delay > 0 ? delay : 0;
}

}  // namespace kessa
