// The connection sheet's rules, driven without a display: when Connect acts, what it sends, and
// the hints.
#include <gtest/gtest.h>

#include "VarnexKessa/account/ConnectionPresenter.h"

namespace varnex {
namespace {

using Facts = ConnectionPresenter::Facts;
using Request = ConnectionPresenter::Request;

TEST(ConnectionPresenterTest, ConnectActsOnlyWithAKeyWhileIdleAndNothingIsMounted) {
  // `request` carries both expectations: a value means Connect is enabled and sends exactly that,
  // nullopt that it is disabled and sends nothing.
  struct Case {
    std::string token;
    Facts facts;
    std::optional<Request> request;
  };
  const std::string endpoint = "https://drive.example.com";
  // The key is trimmed at its ends only, so "  k e y  " is sent as "k e y", and a key with nothing
  // left counts as missing. The bytes C2 A0 are a no-break space in UTF-8, so trimming ASCII
  // whitespace alone would let that row through. Being busy or having a mounted drive each blocks
  // a good key.
  const std::vector<Case> cases = {
      {"", {}, std::nullopt},
      {" \n\t \r\n", {}, std::nullopt},
      {"\xC2\xA0", {}, std::nullopt},
      {"key\n", {}, Request{endpoint, "key"}},
      {"  k e y  ", {}, Request{endpoint, "k e y"}},
      {"key", {.busy = true, .driveMounted = false, .shortcutUnavailable = false}, std::nullopt},
      {"key", {.busy = false, .driveMounted = true, .shortcutUnavailable = false}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new sheet for each row, so that no token or state carries over.
    ConnectionPresenter sheet(endpoint);
    sheet.token = c.token;
    EXPECT_EQ(sheet.canConnect(c.facts), c.request.has_value()) << c.token;
    // Return and the button are the same path: nothing while disabled.
    EXPECT_EQ(sheet.connect(c.facts), c.request) << c.token;
  }
}

TEST(ConnectionPresenterTest, AnEmptyAddressIsLeftToTheModelsCheck) {
  ConnectionPresenter sheet("");
  sheet.token = "key";
  // The empty address goes out unchanged; only the key decides whether the sheet sends. The
  // parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(sheet.connect({}), (Request{"", "key"}));
}

TEST(ConnectionPresenterTest, TheHintsAndTitleFollowTheModel) {
  ConnectionPresenter sheet("x");
  EXPECT_EQ(sheet.connectTitle({}), "Connect");
  EXPECT_EQ(sheet.connectTitle({.busy = true, .driveMounted = false, .shortcutUnavailable = false}),
            "Connecting…");
  EXPECT_EQ(sheet.mountedHint({}), std::nullopt);
  EXPECT_EQ(sheet.mountedHint({.busy = false, .driveMounted = true, .shortcutUnavailable = false}),
            "Eject the current drive to change connections.");
  EXPECT_EQ(sheet.shortcutHint({}), std::nullopt);
  // Only the presence of this hint is checked, so its wording can change without breaking the
  // test.
  EXPECT_TRUE(
      sheet.shortcutHint({.busy = false, .driveMounted = false, .shortcutUnavailable = true}));
  EXPECT_EQ(ConnectionPresenter::keyringSentence(), "Saved securely in your keyring.");
}

TEST(ConnectionPresenterTest, TheSheetStartsFromTheSavedThenTheBundledThenTheDevelopmentAddress) {
  // Both addresses are given here, so this shows the order of preference; the next two calls drop
  // one at a time until the loopback address remains.
  EXPECT_EQ(ConnectionPresenter::initialEndpoint("https://a.example", "https://b.example"),
            "https://a.example");
  EXPECT_EQ(ConnectionPresenter::initialEndpoint(std::nullopt, "https://b.example"),
            "https://b.example");
  EXPECT_EQ(ConnectionPresenter::initialEndpoint(std::nullopt, std::nullopt),
            "http://127.0.0.1:8790");
}

}  // namespace
}  // namespace varnex
