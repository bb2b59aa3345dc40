// The browser sign-in against the service double over HTTP, on a manual main executor (so the
// 600 s wait passes on a fake clock) with the requests on real worker threads; the browser is a
// stand-in opener that reports it opened (or not, or never), and the test plays it by fetching
// the page and handing back its redirect.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/signin/BrowserSignIn.h"
#include "VarnexKessa/signin/BrowserSignInProof.h"
#include "platform/Cancelled.h"
#include "platform/HttpStatus.h"
#include "platform/TaskGroup.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/service/TestService.h"

namespace varnex {
namespace {

using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// The one text expected for a refused callback, both from the proof's own check and as the failure
// that ends a whole sign-in.
const std::string kUnverified = "Could not verify the browser response. Please sign in again.";
// A code of the accepted form, 64 lowercase hex digits. The refused addresses below vary it by a
// digit too few, a digit too many or one capital.
const std::string kHex64(64, 'a');

class BrowserSignInTest : public ::testing::Test {
 protected:
  // Starts a sign-in at `endpoint` (the double's by default).
  void start(std::optional<std::string> endpoint = std::nullopt) {
    task_ =
        signIn_.signIn(endpoint.value_or(service_.url()),
                       [this](BrowserSignIn::Outcome outcome) { outcome_ = std::move(outcome); });
    task_.start(executor_, workers_);
  }
  // Brings a sign-in to the browser step. It expects exactly one opened address, so a test that
  // calls it again in a loop must clear opened_ and outcome_ first.
  void startAndWait() {
    start();
    // An early outcome also stops the loop, so a sign-in that fails before the browser step shows
    // at once in the next assertion instead of using up the limit.
    ASSERT_TRUE(executor_.runUntil([&] { return signIn_.waiting() || outcome_; }, 30));
    ASSERT_TRUE(signIn_.waiting());
    ASSERT_EQ(opened_.size(), 1u);
  }
  void runToEnd() {
    ASSERT_TRUE(executor_.runUntil([&] { return outcome_.has_value(); }, 30));
  }

  // What a browser does with the page: follows its redirect to the app's callback.
  std::string callbackOfPage() {
    kessa::HttpRequest get;
    get.url = opened_.back();
    get.maximumBodyBytes = 1 << 16;
    // The redirect itself is what the test wants: its Location carries the app's own scheme, which
    // is handed to finish() and not fetched. A reply without that header gives an empty string.
    const kessa::HttpResponse reply = kessa::HttpClient().perform(get, {});
    EXPECT_EQ(reply.status, kessa::HttpStatus::kFound);
    return reply.header("Location").value_or("");
  }

  // Gets the typed failure back by rethrowing the stored exception. Another standard exception is
  // recorded as a test failure, and the placeholder with status -1 then fails the caller's
  // comparisons too.
  KessaFailure failure() {
    EXPECT_TRUE(outcome_ && std::holds_alternative<std::exception_ptr>(*outcome_));
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(*outcome_));
    } catch (const KessaFailure& failure) {
      return failure;
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not a KessaFailure: " << other.what();
    }
    return KessaFailure(-1, "");
  }

  // Declared before the executor, which keeps a reference to it; members are destroyed in reverse
  // order, so the clock outlives the executor.
  kessa::testing::ManualClock clock_;
  testing::ManualExecutor executor_{clock_};
  kessa::testing::TestService service_;
  std::vector<std::string> opened_;
  // What the opener reports: opened, not opened, or nothing (none).
  std::optional<bool> opens_ = true;
  // The opener reports from inside its own call, so a test sees the effect of a failed opening
  // without advancing the clock. It reads opens_ at each call, which lets a test change the
  // browser's behaviour during a wait.
  BrowserSignIn signIn_{executor_,
                        [this](const std::string& url, std::function<void(bool)> reported) {
                          opened_.push_back(url);
                          if (opens_) reported(*opens_);
                        }};
  // Destroyed before the sign-in and the executor: it waits for requests still running.
  kessa::TaskGroup workers_;
  // Empty until the sign-in hands over its result, which is either an account or an exception.
  // runToEnd() waits for it to be set, so a second sign-in in one test needs it reset first.
  std::optional<BrowserSignIn::Outcome> outcome_;
  // Declared last and so destroyed first, while the sign-in, the workers and the outcome its
  // callback writes to still exist.
  MainTask task_;
};

TEST_F(BrowserSignInTest, TheBrowsersCallbackIsExchangedForTheAccount) {
  startAndWait();
  // Compared while the sign-in still waits, because pendingID() is empty once a wait has expired.
  EXPECT_EQ(opened_[0], service_.url() + "/signin?id=" + *signIn_.pendingID());
  signIn_.finish(callbackOfPage());
  // finish() ends the wait before it returns; the exchange itself needs the loop, which runs next.
  EXPECT_FALSE(signIn_.waiting());
  runToEnd();
  ASSERT_TRUE(std::holds_alternative<BrowserAccount>(*outcome_));
  const BrowserAccount& account = std::get<BrowserAccount>(*outcome_);
  EXPECT_TRUE(service_.model().acceptsToken(account.token));
  EXPECT_EQ(account.email, "someone@example.com");

  // Only the challenge left before the browser step; the verifier went with the exchange.
  auto requests = service_.log().all();
  // In order: the start request, the page fetched by the test as the browser, and the exchange.
  ASSERT_EQ(requests.size(), 3u);
  const kessa::Json started = requests[0].json();
  EXPECT_EQ(started.size(), 1u);
  const kessa::Json exchanged = requests[2].json();
  // Deriving the challenge again from the verifier sent last shows that both requests used the
  // same proof.
  EXPECT_EQ(BrowserSignInProof(exchanged["verifier"]).challenge(), started["challenge"]);
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
}

TEST_F(BrowserSignInTest, TheProofFollowsTheStandardsTestVector) {
  // RFC 7636, appendix B.
  EXPECT_EQ(BrowserSignInProof("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").challenge(),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const BrowserSignInProof fresh, other;
  EXPECT_EQ(fresh.verifier.size(), 64u);
  EXPECT_EQ(fresh.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(fresh.verifier, other.verifier);
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url needs 43
  // characters once the padding is left off.
  EXPECT_EQ(fresh.challenge().size(), 43u);
  EXPECT_EQ(fresh.challenge().find('='), std::string::npos);
}

TEST(BrowserSignInProofTest, OnlyTheExactCallbackOfTheWaitingSignInGivesItsCode) {
  const std::string good = "varnex-kessa://auth/callback?state=S1&code=" + kHex64;
  EXPECT_EQ(BrowserSignInProof::code(good, "S1"), kHex64);
  // The order of the parameters is free and values are percent-decoded: S%31 reads as S1.
  EXPECT_EQ(
      BrowserSignInProof::code("varnex-kessa://auth/callback?code=" + kHex64 + "&state=S%31", "S1"),
      kHex64);
  // Each address departs from the good one in one respect. A repeated parameter is refused even
  // when both values agree, and the scheme, host and path must match exactly, so a trailing slash
  // is enough to fail.
  const std::vector<std::string> refused = {
      "varnex-kessa://auth/callback?state=S1&state=S1&code=" + kHex64,
      "varnex-kessa://auth/callback?state=S1&code=" + kHex64 + "&code=" + kHex64,
      "varnex-kessa://auth/callback?state=S2&code=" + kHex64,
      "varnex-kessa://auth/callback?state&code=" + kHex64,
      "varnex-kessa://auth/callback?state=S1&code=" + std::string(63, 'a'),
      "varnex-kessa://auth/callback?state=S1&code=" + std::string(65, 'a'),
      "varnex-kessa://auth/callback?state=S1&code=" + std::string(63, 'a') + "A",
      "varnex-kessa://open/callback?state=S1&code=" + kHex64,
      "varnex-kessa://auth/callback/?state=S1&code=" + kHex64,
      "varnex-kessa://auth/callback",
      "other-scheme://auth/callback?state=S1&code=" + kHex64,
      "https://auth/callback?state=S1&code=" + kHex64,
      "varnex-kessa:auth/callback?state=S1&code=" + kHex64,
  };
  for (const std::string& url : refused) {
    // Every refusal gives the same status and text, so the message does not tell which rule was
    // broken.
    try {
      BrowserSignInProof::code(url, "S1");
      ADD_FAILURE() << "accepted " << url;
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), 400);
      EXPECT_EQ(failure.message(), kUnverified);
    }
  }
}

TEST_F(BrowserSignInTest, ACallbackThatFailsTheCheckEndsTheSignInUnexchanged) {
  startAndWait();
  const std::string callback = callbackOfPage();
  // The page's callback already holds a valid code, so the appended one makes it a duplicate. The
  // state still matches, which leaves the repetition as the reason for the refusal.
  signIn_.finish(callback + "&code=" + kHex64);
  runToEnd();
  EXPECT_EQ(failure().message(), kUnverified);
  EXPECT_EQ(service_.log().all().size(), 2u);  // no exchange
}

TEST(BrowserSignInPageTest, ThePageMustBeTheEndpointsOwnSignInAddress) {
  struct Case {
    std::string page;
    std::string endpoint;
    bool accepted;
  };
  // The query is free and the endpoint may end in a slash, but the rest is compared as spelled.
  // Port 443 written out on one side only does not match its absence on the other, and a capital
  // in the host or path is refused.
  const std::vector<Case> cases = {
      {"https://drive.example.com/signin?id=1", "https://drive.example.com", true},
      {"https://drive.example.com:8443/signin", "https://drive.example.com:8443/", true},
      {"https://drive.example.com:443/signin", "https://drive.example.com", false},
      {"https://drive.example.com/signin", "https://drive.example.com:443", false},
      {"https://drive.example.com/signin/", "https://drive.example.com", false},
      {"https://drive.example.com/SignIn", "https://drive.example.com", false},
      {"http://drive.example.com/signin", "https://drive.example.com", false},
      {"https://evil.example.com/signin", "https://drive.example.com", false},
      {"https://Drive.example.com/signin", "https://drive.example.com", false},
      {"not a url", "https://drive.example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowserSignIn::isSignInPage(c.page, c.endpoint), c.accepted) << c.page;
}

TEST_F(BrowserSignInTest, AnotherSignInAddressIsRefusedBeforeTheBrowserOpens) {
  // The reply is a 200 on the service's own origin; only the slash after /signin is wrong, so the
  // address check is what ends the sign-in.
  service_.inject(FaultPlan::kSignInStart,
                  Fault::reply(200, R"({"id":"x","url":")" + service_.url() + R"(/signin/"})"));
  start();
  runToEnd();
  EXPECT_EQ(failure().status(), 400);
  EXPECT_EQ(failure().message(), "The server returned an invalid sign-in address.");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(BrowserSignInTest, ARedirectedExchangeIsRefusedAndNothingGoesToTheOtherAddress) {
  // A second double plays the redirect's target, so its empty log proves that the exchange was not
  // repeated there. A client that follows a 307 sends the same body again, here with the verifier
  // and code.
  kessa::testing::TestService elsewhere;
  service_.inject(FaultPlan::kSignInExchange,
                  Fault::redirect(elsewhere.url() + "/auth/desktop/exchange"));
  startAndWait();
  signIn_.finish(callbackOfPage());
  runToEnd();
  EXPECT_EQ(failure().status(), kessa::HttpStatus::kTemporaryRedirect);
  EXPECT_EQ(failure().message(), "Sign-in could not be completed.");
  EXPECT_TRUE(elsewhere.log().all().empty());
}

TEST_F(BrowserSignInTest, ARefusalCarriesTheServicesTextOnlyWhenItIsAnObjectOfTexts) {
  service_.inject(FaultPlan::kSignInStart, Fault::error(403, "Desktop sign-in is turned off."));
  start();
  runToEnd();
  EXPECT_EQ(failure().status(), 403);
  EXPECT_EQ(failure().message(), "Desktop sign-in is turned off.");

  // Without the reset, runToEnd() would return at once on the first refusal's outcome.
  outcome_.reset();
  // The number beside the error text makes the body something other than an object of texts, so
  // the general message replaces "No." while the status stays 400.
  service_.inject(FaultPlan::kSignInStart, Fault::reply(400, R"({"error":"No.","code":7})"));
  start();
  runToEnd();
  EXPECT_EQ(failure().status(), 400);
  EXPECT_EQ(failure().message(), "Sign-in could not be completed.");
}

TEST_F(BrowserSignInTest, TheWaitExpiresAfterTenMinutesAndALateCallbackIsIgnored) {
  startAndWait();
  const std::string callback = callbackOfPage();
  // Checks both sides of the limit: at 599 of 600 seconds the sign-in still waits, and one second
  // more ends it.
  executor_.advance(BrowserSignIn::kWaitSeconds - 1);
  EXPECT_TRUE(signIn_.waiting());
  executor_.advance(1);
  runToEnd();
  EXPECT_EQ(failure().status(), 408);
  EXPECT_EQ(failure().message(), "Sign-in expired. Please try again.");
  EXPECT_FALSE(signIn_.pendingID());
  signIn_.finish(callback);  // nothing waits: nothing happens
  executor_.runUntilIdle();
  EXPECT_EQ(service_.log().all().size(), 2u);
}

// Covers both ways to cancel: finish() with a Cancelled exception, and cancelling the task. Either
// must deliver Cancelled as the outcome and leave nothing waiting.
TEST_F(BrowserSignInTest, CancelEndsTheWaitOnceWithCancellation) {
  for (bool byTask : {false, true}) {
    outcome_.reset();
    startAndWait();
    if (byTask) {
      task_.cancel();
    } else {
      signIn_.finish(std::make_exception_ptr(kessa::Cancelled()));
      signIn_.finish(std::make_exception_ptr(kessa::Cancelled()));  // the second does nothing
    }
    runToEnd();
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(*outcome_)), kessa::Cancelled);
    EXPECT_FALSE(signIn_.waiting());
    // The ended wait's timer does nothing.
    executor_.advance(BrowserSignIn::kWaitSeconds);
    // The next round's startAndWait() expects a single opened address.
    opened_.clear();
  }
}

TEST_F(BrowserSignInTest, ABrowserThatDoesNotOpenOffersTheAddressAndTheSignInGoesOn) {
  struct Case {
    std::optional<bool> opens;
    bool offeredAtOnce;  // as failed, right after the opener ran
    bool failedLater;    // the offer after kOpenerSeconds
    bool offeredLater;
  };
  const Case cases[] = {
      // xdg-open found no browser: at once, as failed.
      {false, true, true, true},
      // Still starting: only after a few seconds, as not failed.
      {std::nullopt, false, false, true},
      // Opened: never.
      {true, false, false, false},
  };
  for (const Case& test : cases) {
    opens_ = test.opens;
    opened_.clear();
    outcome_.reset();
    startAndWait();
    const std::string page = opened_.back();
    const std::optional<BrowserSignIn::ManualPage>& offer = signIn_.manualPage.get();
    EXPECT_EQ(offer.has_value(), test.offeredAtOnce);
    if (offer) {
      EXPECT_EQ(*offer, (BrowserSignIn::ManualPage{page, true}));
    }
    // Lets the opener's time run out. An offer already marked as failed stays so, a silent opener
    // now gets one marked as not failed, and a reported success still gives none.
    executor_.advance(BrowserSignIn::kOpenerSeconds);
    EXPECT_EQ(signIn_.manualPage.get().has_value(), test.offeredLater);
    if (test.offeredLater) {
      EXPECT_EQ(*signIn_.manualPage.get(), (BrowserSignIn::ManualPage{page, test.failedLater}));
    }
    // The page opened anywhere still signs in; the offer goes with the wait.
    EXPECT_TRUE(signIn_.waiting());
    // Finishing withdraws the offer at once, before the exchange has run.
    signIn_.finish(callbackOfPage());
    EXPECT_FALSE(signIn_.manualPage.get());
    runToEnd();
    EXPECT_TRUE(std::holds_alternative<BrowserAccount>(*outcome_));
  }
}

TEST_F(BrowserSignInTest, OpeningAgainWithABrowserThatOpensNowTakesTheOfferBack) {
  opens_ = false;
  startAndWait();
  ASSERT_TRUE(signIn_.manualPage.get());
  opens_ = true;
  // Opens the same address again within the same wait; the opener's success report then removes
  // the offer before the call returns.
  signIn_.openBrowser();
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1], opened_[0]);
  EXPECT_FALSE(signIn_.manualPage.get());
  // A report of an ended wait does nothing.
  signIn_.finish(std::make_exception_ptr(kessa::Cancelled()));
  runToEnd();
  // Passes the time at which a silent opener would bring an offer, to show that none appears after
  // the wait has ended.
  executor_.advance(BrowserSignIn::kOpenerSeconds);
  EXPECT_FALSE(signIn_.manualPage.get());
}

TEST_F(BrowserSignInTest, AnEndpointThatIsNoServiceAddressIsRefusedBeforeAnyRequest) {
  // The refusal arrives as the outcome, like a failure from the service, and not as an exception
  // out of start().
  start("http://example.com");
  runToEnd();
  EXPECT_EQ(failure().status(), 400);
  EXPECT_TRUE(service_.log().all().empty());
}

}  // namespace
}  // namespace varnex
