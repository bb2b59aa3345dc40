// The rules for failures worth trying again: which are transient, when the next attempt may
// start, and how a Retry-After answer reads. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "KessaCore/network/ImportRetryState.h"
#include "platform/Date.h"
#include "platform/RandomSource.h"

namespace kessa {

class ImportRetryPolicy {
 public:
  // True for a KessaFailure the service itself returned with status 408, 425, 429, 500,
  // 502-504 or 520-524, and for the transport kinds that are transient (TransportError). A
  // failure the client made up itself, a cancellation and every other error are not transient.
  static bool retryable(const std::exception& error);

  // When the next attempt may start after `error`, for the `attempt`-th retry (values below 1
  // count as 1); none when the failure is not transient. There is no limit on attempts. The
  // jitter is drawn from `random`.
  static std::optional<ImportRetryState> next(const std::exception& error, std::int64_t attempt,
                                              Date now,
                                              RandomSource& random = RandomSource::system());

  // The delay in seconds from `now` that a Retry-After value asks for: a digit string as seconds
  // (one too large for a double gives the largest double), or an HTTP date (floored at 0); none
  // for an absent, blank or unreadable value.
  static std::optional<double> retryAfter(std::optional<std::string_view> value, Date now);
};

}  // namespace kessa
