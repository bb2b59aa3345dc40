/*
 * Pins how an import treats a failed request: whether it is worth another try, when that try is
 * due, how a Retry-After value is read, and how the result is stored as JSON. next() gives nothing
 * for a local or non-transient failure; otherwise it combines a back-off by attempt number, a
 * random jitter and any delay the server asked for into an ImportRetryState. The tests pass in a
 * fixed present and, where the jitter matters, a fixed random source, so the expected times can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <limits>
#include <system_error>

#include "KessaCore/network/ImportRetryPolicy.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/TransportError.h"
#include "tests/support/FixedRandom.h"

namespace kessa {
namespace {

using testing::FixedRandom;

const Date kNow = Date::fromUnixSeconds(1'800'000'000);
// Dates near 2027 hold about seven decimals of a second.
constexpr double kTolerance = 1e-6;

// Carries the remote mark that the plain KessaFailure constructor leaves out; the retry decision
// turns on that mark as well as on the status. retryAfter is in seconds.
KessaFailure remote(std::int64_t status, std::optional<double> retryAfter = std::nullopt) {
  return KessaFailure::remoteFailure(status, "Failed.", retryAfter);
}

TEST(ImportRetryPolicyTest, OnlyRemoteTransientStatusesRetry) {
  for (std::int64_t status : {408, 425, 429, 500, 502, 503, 504, 520, 521, 522, 523, 524}) {
    EXPECT_TRUE(ImportRetryPolicy::retryable(remote(status))) << status;
    EXPECT_FALSE(ImportRetryPolicy::retryable(KessaFailure(status, "Local."))) << status;
  }
  // 501 and 505 border the accepted 502 to 504, and 519 and 525 border 520 to 524, so a check
  // widened to all 5xx codes fails here.
  for (std::int64_t status : {0, 400, 401, 404, 409, 412, 501, 505, 507, 519, 525}) {
    EXPECT_FALSE(ImportRetryPolicy::retryable(remote(status))) << status;
  }
}

TEST(ImportRetryPolicyTest, SixTransportKindsRetry) {
  using Kind = TransportError::Kind;
  for (Kind kind :
       {Kind::timedOut, Kind::cannotFindHost, Kind::cannotConnectToHost,
        Kind::networkConnectionLost, Kind::dnsLookupFailed, Kind::notConnectedToInternet}) {
    EXPECT_TRUE(ImportRetryPolicy::retryable(TransportError(kind, "x")));
  }
  for (Kind kind : {Kind::secureConnectionFailed, Kind::badServerResponse, Kind::other}) {
    EXPECT_FALSE(ImportRetryPolicy::retryable(TransportError(kind, "x")));
  }
  EXPECT_FALSE(ImportRetryPolicy::retryable(Cancelled()));
  EXPECT_FALSE(ImportRetryPolicy::retryable(std::system_error(EIO, std::generic_category())));
  EXPECT_FALSE(ImportRetryPolicy::retryable(DecodingError("bad")));
}

TEST(ImportRetryPolicyTest, BackOffAndJitterByAttempt) {
  struct Case {
    std::int64_t attempt;
    std::int64_t stored;
    double base;
    double jitter;
  };
  // The base is two to the power of the attempt, capped at 60 s: attempt 5 gives 32, attempt 6
  // would give 64 and is cut to 60. The jitter bound is a tenth of the base, capped at 2 s: 0.4
  // for 4, but 2 rather than 3.2 for 32. The stored attempt is held within 1 to 30, so even
  // INT64_MAX must not overflow.
  const Case cases[] = {{-3, 1, 2, 0.2}, {0, 1, 2, 0.2},        {1, 1, 2, 0.2}, {2, 2, 4, 0.4},
                        {5, 5, 32, 2},   {6, 6, 60, 2},         {7, 7, 60, 2},  {30, 30, 60, 2},
                        {45, 30, 60, 2}, {INT64_MAX, 30, 60, 2}};
  for (const Case& c : cases) {
    // The two ends of the random range: 0 must give the bare base, 1 the base plus the full
    // jitter.
    FixedRandom lowest(0), highest(1);
    auto early =
        ImportRetryPolicy::next(remote(KessaFailure::kUnavailable), c.attempt, kNow, lowest);
    auto late =
        ImportRetryPolicy::next(remote(KessaFailure::kUnavailable), c.attempt, kNow, highest);
    ASSERT_TRUE(early && late) << c.attempt;
    EXPECT_EQ(early->attempt, c.stored);
    EXPECT_NEAR(early->nextAttempt.secondsSince(kNow), c.base, kTolerance) << c.attempt;
    EXPECT_NEAR(late->nextAttempt.secondsSince(kNow), c.base + c.jitter, kTolerance) << c.attempt;
    EXPECT_FALSE(early->notBefore);
  }
}

TEST(ImportRetryPolicyTest, SystemJitterStaysInItsBound) {
  for (int i = 0; i < 200; ++i) {
    // Without a random argument the draw is not repeatable, so many draws are checked against the
    // bounds for attempt 1, 2 s to 2 s plus a tenth.
    auto state = ImportRetryPolicy::next(remote(KessaFailure::kUnavailable), 1, kNow);
    ASSERT_TRUE(state);
    const double delay = state->nextAttempt.secondsSince(kNow);
    EXPECT_GE(delay, 2.0);
    EXPECT_LE(delay, 2.2);
  }
}

TEST(ImportRetryPolicyTest, RetryAfterSetsNotBefore) {
  FixedRandom highest(1);
  auto longWait =
      ImportRetryPolicy::next(remote(KessaFailure::kUnavailable, 120), 1, kNow, highest);
  ASSERT_TRUE(longWait);
  EXPECT_EQ(longWait->attempt, 1);
  EXPECT_EQ(*longWait->notBefore, kNow.adding(120));
  // Exactly 120 s even with the highest random value: jitter belongs to the back-off and is not
  // added to the server's delay.
  EXPECT_EQ(longWait->nextAttempt, kNow.adding(120));

  // A shorter server delay is kept as notBefore while the back-off wins.
  auto shortWait = ImportRetryPolicy::next(remote(429, 1), 1, kNow, highest);
  EXPECT_EQ(*shortWait->notBefore, kNow.adding(1));
  EXPECT_NEAR(shortWait->nextAttempt.secondsSince(kNow), 2.2, kTolerance);

  // A negative or NaN delay counts as zero, not as absent: notBefore is set, and equals the
  // present.
  for (double odd : {-5.0, std::nan("")}) {
    auto state = ImportRetryPolicy::next(remote(KessaFailure::kUnavailable, odd), 1, kNow, highest);
    EXPECT_EQ(*state->notBefore, kNow) << odd;
  }

  auto endless = ImportRetryPolicy::next(
      remote(KessaFailure::kUnavailable, std::numeric_limits<double>::max()), 1, kNow);
  // With a delay this large the server's time must still win over the back-off, and both fields
  // must hold the same date.
  EXPECT_EQ(endless->nextAttempt, *endless->notBefore);
}

TEST(ImportRetryPolicyTest, NothingForFailuresThatAreNotTransient) {
  EXPECT_FALSE(
      ImportRetryPolicy::next(KessaFailure(KessaFailure::kUnavailable, "Local."), 1, kNow));
  EXPECT_FALSE(ImportRetryPolicy::next(remote(KessaFailure::kConflict), 1, kNow));
}

TEST(ImportRetryPolicyTest, RetryAfterForms) {
  const double largest = std::numeric_limits<double>::max();
  // 400 nines lie beyond the largest double, about 1.8e308; the expected result is that largest
  // finite value, not infinity or a refusal.
  static const std::string kOverflowingDigits(400, '9');
  struct Case {
    std::optional<std::string_view> value;
    std::optional<double> expected;
  };
  // A number counts when it is ASCII digits alone, after trimming blanks that include U+00A0 and
  // U+3000; a sign or a fraction makes it no value. The dates lie in 1994, before kNow, so they
  // give 0 instead of a negative delay.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"30", 30},
      {"  30 \r\n", 30},
      {"\u00a030\u3000", 30},
      {"0", 0},
      {"007", 7},
      {"1.5", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // Arabic-Indic digit three
      {kOverflowingDigits, largest},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
      {"Sun Nov  6 08:49:37 1994", 0},  // asctime pads the day with a blank
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImportRetryPolicy::retryAfter(c.value, kNow), c.expected)
        << (c.value ? std::string(*c.value) : "(absent)");
  }
}

TEST(ImportRetryPolicyTest, FutureHttpDateGivesTheSecondsUntilIt) {
  // Sun, 06 Nov 1994 08:49:37 GMT is 784111777; a "now" 90 s before it.
  const Date now = Date::fromUnixSeconds(784111777 - 90);
  // 784111777 less the present of 784111687 leaves 90 s.
  EXPECT_EQ(ImportRetryPolicy::retryAfter("Sun, 06 Nov 1994 08:49:37 GMT", now), 90);
  // One blank before the day is accepted here, as the padded two are in the table above.
  EXPECT_EQ(ImportRetryPolicy::retryAfter("Sun Nov 6 08:49:37 1994", now), 90);
}

TEST(ImportRetryPolicyTest, StateRoundTripsThroughJson) {
  const ImportRetryState withoutServerDelay{3, kNow.adding(8.25), std::nullopt};
  const Json written = withoutServerDelay.toJson();
  // An absent server delay leaves the key out instead of writing null.
  EXPECT_FALSE(written.contains("notBefore"));
  EXPECT_EQ(ImportRetryState::fromJson(json::parse(json::write(written))), withoutServerDelay);

  const ImportRetryState withServerDelay{1, kNow.adding(120), kNow.adding(120)};
  EXPECT_EQ(ImportRetryState::fromJson(withServerDelay.toJson()), withServerDelay);
  // nextAttempt has no default: a state without it is an error.
  EXPECT_THROW(ImportRetryState::fromJson(json::parse(std::string_view(R"({"attempt":1})"))),
               DecodingError);
}

}  // namespace
}  // namespace kessa
