// Catching the KessaFailure a call must throw, so a test can check its status and message.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "KessaCore/client/KessaFailure.h"

namespace kessa::testing {

// The KessaFailure `body` throws; none (and a test failure) when it returns or throws another
// kind of exception.
template <class Body>
std::optional<KessaFailure> failureOf(Body&& body) {
  try {
    body();
  } catch (const KessaFailure& failure) {
    return failure;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "expected a KessaFailure, got: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "expected a KessaFailure, nothing was thrown";
  return std::nullopt;
}

// Expects `body` to throw a local KessaFailure with `status` and `message`.
#define EXPECT_KESSA_FAILURE(body, status_, message_)                  \
  do {                                                                 \
    auto failure_ = ::kessa::testing::failureOf([&] { body; });        \
    if (failure_) {                                                    \
      EXPECT_EQ(failure_->status(), (status_)) << failure_->message(); \
      EXPECT_EQ(failure_->message(), (message_));                      \
      EXPECT_FALSE(failure_->remote());                                \
    }                                                                  \
  } while (false)

}  // namespace kessa::testing
