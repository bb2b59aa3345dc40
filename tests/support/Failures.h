// What a call threw, for tests that check error kinds and codes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Json.h"
#include "platform/TransportError.h"

namespace kessa::testing {

// The code of the std::system_error that `body` throws; 0 when it throws none.
template <class Body>
int errnoOf(Body body) {
  try {
    body();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

// The KessaFailure that `body` throws; none when it throws none.
template <class Body>
std::optional<KessaFailure> failureOf(Body body) {
  try {
    body();
  } catch (const KessaFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

// Expects `body` to throw a KessaFailure of this system's own (not remote) with `status` and
// `message`.
#define EXPECT_KESSA_FAILURE(body, status_, message_)                  \
  do {                                                                 \
    const auto failure_ = ::kessa::testing::failureOf([&] { body; });  \
    if (!failure_) {                                                   \
      ADD_FAILURE() << "no KessaFailure from " #body;                  \
    } else {                                                           \
      EXPECT_EQ(failure_->status(), (status_)) << failure_->message(); \
      EXPECT_EQ(failure_->message(), (message_));                      \
      EXPECT_FALSE(failure_->remote());                                \
    }                                                                  \
  } while (false)

// What a call ended with, as one comparable text: "ok", "<status> <message>" for a local
// KessaFailure, "remote <status> <message>" for one the service returned, "transport" for a
// TransportError, "cancelled", "decoding" for a DecodingError, "encoding" for an EncodingError,
// "errno <name>" for a std::system_error.
template <class Body>
std::string endingOf(Body&& body) {
  try {
    body();
    return "ok";
  } catch (const KessaFailure& failure) {
    return std::string(failure.remote() ? "remote " : "") + std::to_string(failure.status()) + " " +
           failure.message();
  } catch (const TransportError&) {
    return "transport";
  } catch (const Cancelled&) {
    return "cancelled";
  } catch (const DecodingError&) {
    return "decoding";
  } catch (const EncodingError&) {
    return "encoding";
  } catch (const std::system_error& error) {
    return std::string("errno ") + ::strerrorname_np(error.code().value());
  }
}

}  // namespace kessa::testing
