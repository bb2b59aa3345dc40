/*
 * Walks one ModelSession through a sign-in, an outage, a needed sign-in and a sign-out, and checks
 * the connection value derived from its separate fields. Each step sets one or more fields, then
 * the test compares the whole connection, its signedIn() answer and whether the follower was
 * called. State carries over from step to step, so each expected connection includes what earlier
 * rows left set.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/model/ModelSession.h"

namespace varnex {
namespace {

// Makes a real client for a loopback address; the test only stores it and sends nothing through
// it. Each call gives a separate object, which lets a step swap one client for another.
std::shared_ptr<kessa::KessaClient> clientWith(const std::string& token) {
  return std::make_shared<kessa::KessaClient>(
      kessa::KessaClient::validatedURL("http://127.0.0.1:9"), token, std::nullopt, std::nullopt,
      std::nullopt);
}

// Each step changes the session's values; the connection after it, and whether its followers
// heard of it.
TEST(ModelSessionTest, TheConnectionFollowsTheSessionsValuesAndSpeaksOnlyOfChanges) {
  ModelSession session;
  int heard = 0;
  Subscription following = session.connection.subscribe([&](const auto&) { ++heard; });
  const std::shared_ptr<kessa::KessaClient> first = clientWith("one");
  const std::shared_ptr<kessa::KessaClient> second = clientWith("two");

  // `signedIn` is listed apart from the connection because it is worked out from it: being offline
  // leaves it true, while needsSignIn makes it false even with a client present.
  struct Step {
    const char* what;
    std::function<void()> change;
    ModelSession::Connection connection;
    bool signedIn;
    bool heard;
  };
  const std::optional<std::string> account = "a@example.com";
  const Step steps[] = {
      {"signing in", [&] { session.signingIn.set(true); }, {.signingIn = true}, false, true},
      {"connected",
       [&] {
         // Two sets in one step may pass through a state in between, with a client while still
         // signing in; only the state after both is compared.
         session.client.set(first);
         session.signingIn.set(false);
       },
       {.connected = true},
       true,
       true},
      {"the account known",
       [&] { session.accountEmail.set(account); },
       {.connected = true, .accountEmail = account},
       true,
       true},
      {"another connection, still connected",
       [&] { session.client.set(second); },
       {.connected = true, .accountEmail = account},
       true,
       false},
      {"the service gone",
       [&] { session.offline.set(true); },
       {.connected = true, .accountEmail = account, .offline = true},
       true,
       true},
      {"a retry planned",
       [&] { session.reconnectAt.set(60); },
       {.connected = true, .accountEmail = account, .offline = true, .reconnectAt = 60},
       true,
       true},
      {"back, with a sign-in needed",
       [&] {
         session.offline.set(false);
         session.reconnectAt.set(std::nullopt);
         session.needsSignIn.set(true);
       },
       {.connected = true, .accountEmail = account, .needsSignIn = true},
       false,
       true},
      {"the same needs again",
       [&] { session.needsSignIn.set(true); },
       {.connected = true, .accountEmail = account, .needsSignIn = true},
       false,
       false},
      {"signed out",
       [&] {
         session.client.set(nullptr);
         session.accountEmail.set(std::nullopt);
         session.needsSignIn.set(false);
       },
       {},
       false,
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = heard;
    step.change();
    EXPECT_EQ(session.connection.get(), step.connection);
    EXPECT_EQ(session.connection.get().signedIn(), step.signedIn);
    // Asks only whether the follower was called at all, not how often, since a step with several
    // sets may notify more than once.
    EXPECT_EQ(heard > before, step.heard);
  }
}

}  // namespace
}  // namespace varnex
