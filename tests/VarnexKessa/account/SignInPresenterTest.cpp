// The sign-in panel's states and links, driven without a display.
#include <gtest/gtest.h>

#include "VarnexKessa/account/SignInPresenter.h"

namespace varnex {
namespace {

// Serves both as a configured address and as the fallback that the link cases expect, so a link
// that starts with it shows the configured address was passed over.
const std::string kHosted = "https://hosted.example.com";

TEST(SignInPresenterTest, WaitingDisablesTheMainButtonAndShowsTheBrowserRow) {
  const SignInPresenter::Facts idle{
      .signingIn = false, .configuredEndpoint = kHosted, .hostedEndpoint = kHosted};
  EXPECT_EQ(SignInPresenter::mainTitle(idle), "Sign in with browser");
  EXPECT_TRUE(SignInPresenter::mainEnabled(idle));
  EXPECT_FALSE(SignInPresenter::showsBrowserRow(idle));
  // The copy differs from idle in signingIn alone, so the changed title, button and row can come
  // from no other fact.
  SignInPresenter::Facts waiting = idle;
  waiting.signingIn = true;
  EXPECT_EQ(SignInPresenter::mainTitle(waiting), "Waiting for browser…");
  EXPECT_FALSE(SignInPresenter::mainEnabled(waiting));
  EXPECT_TRUE(SignInPresenter::showsBrowserRow(waiting));
}

TEST(SignInPresenterTest, TheLinksLeadBelowTheConfiguredAddressOnlyWhenItIsAServiceAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://drive.example.com", "https://drive.example.com/privacy"},
      {"https://drive.example.com/", "https://drive.example.com/privacy"},
      {"http://127.0.0.1:8790", "http://127.0.0.1:8790/privacy"},
      {"not an address", kHosted + "/privacy"},
      {"http://evil.example.com", kHosted + "/privacy"},
      {"javascript:alert(1)", kHosted + "/privacy"},
      {"", kHosted + "/privacy"},
  };
  for (const auto& [configured, privacy] : cases) {
    const SignInPresenter::Facts facts{
        .signingIn = false, .configuredEndpoint = configured, .hostedEndpoint = kHosted};
    EXPECT_EQ(SignInPresenter::privacyUrl(facts), privacy) << configured;
  }
  // "x" is no address, so the terms link must take the same fallback as the privacy link.
  const SignInPresenter::Facts facts{
      .signingIn = false, .configuredEndpoint = "x", .hostedEndpoint = kHosted};
  EXPECT_EQ(SignInPresenter::termsUrl(facts), kHosted + "/terms");
}

}  // namespace
}  // namespace varnex
