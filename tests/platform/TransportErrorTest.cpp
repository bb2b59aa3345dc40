// Each transport kind answers both questions: retry, and offline fallback.
#include <gtest/gtest.h>

#include "platform/TransportError.h"

namespace kessa {
namespace {

// The first six kinds mean that the service was not reached or the connection was lost, so both
// answers are yes; for the last three both are no. The two flags agree in each row but are still
// checked separately.
TEST(TransportErrorTest, EveryKindSaysWhetherToRetryAndWhetherTheServiceIsOutOfReach) {
  using Kind = TransportError::Kind;
  struct Case {
    Kind kind;
    bool transient;
    bool meansOffline;
  };
  const Case cases[] = {
      {Kind::timedOut, true, true},
      {Kind::cannotFindHost, true, true},
      {Kind::cannotConnectToHost, true, true},
      {Kind::networkConnectionLost, true, true},
      {Kind::dnsLookupFailed, true, true},
      {Kind::notConnectedToInternet, true, true},
      {Kind::secureConnectionFailed, false, false},
      {Kind::badServerResponse, false, false},
      {Kind::other, false, false},
  };
  for (const Case& c : cases) {
    const TransportError error(c.kind, "detail");
    // The kind is printed as its number, which tells which row failed.
    EXPECT_EQ(error.transient(), c.transient) << static_cast<int>(c.kind);
    EXPECT_EQ(error.meansOffline(), c.meansOffline) << static_cast<int>(c.kind);
    EXPECT_STREQ(error.what(), "detail");
  }
}

}  // namespace
}  // namespace kessa
