// The General page's Account group from the model's facts (the sign-in panel or the rows, the
// e-mail or the access key's sentence, when "Sign out" may be pressed and when the group is built
// again), and what an appearance press stores and applies, also when the settings cannot be
// written.
#include <gtest/gtest.h>

#include <fstream>

#include "VarnexKessa/account/AppearanceChoice.h"
#include "VarnexKessa/account/GeneralSettingsPresenter.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

using Presenter = GeneralSettingsPresenter;
using Facts = Presenter::Facts;
using Account = Presenter::Account;

const std::string kSession = "Signed in on this computer. Signing out ejects your drives.";

TEST(GeneralSettingsPresenterTest, TheAccountGroupFollowsTheConnectionAndTheWork) {
  struct Case {
    const char* name;
    Facts facts;
    Account account;
  };
  const Case cases[] = {
      {"no connection", {}, {.signIn = true}},
      {"no connection, something still runs", {.idle = false}, {.signIn = true}},
      {"credential refused",
       {.connected = true, .needsSignIn = true, .accountEmail = "ada@example.com"},
       {.signIn = true}},
      {"signed in with an e-mail",
       {.connected = true, .accountEmail = "ada@example.com"},
       {false, "ada@example.com", kSession, true}},
      {"an access key",
       {.connected = true},
       {false, "Connected with an access key", kSession, true}},
      {"an operation or an import runs",
       {.connected = true, .accountEmail = "ada@example.com", .idle = false},
       {false, "ada@example.com", kSession, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Presenter::account(c.facts), c.account);
  }
}

TEST(GeneralSettingsPresenterTest, OnlyTheFormAndTheEmailBuildTheGroupAgain) {
  const Account signIn = Presenter::account({});
  const Account ada = Presenter::account({.connected = true, .accountEmail = "ada@example.com"});
  const Account adaBusy =
      Presenter::account({.connected = true, .accountEmail = "ada@example.com", .idle = false});
  const Account key = Presenter::account({.connected = true});
  EXPECT_TRUE(Presenter::rebuilds(signIn, ada));
  EXPECT_TRUE(Presenter::rebuilds(ada, signIn));
  EXPECT_TRUE(Presenter::rebuilds(ada, key));
  EXPECT_FALSE(Presenter::rebuilds(ada, adaBusy));
  EXPECT_FALSE(Presenter::rebuilds(adaBusy, ada));
  EXPECT_FALSE(Presenter::rebuilds(signIn, signIn));
  EXPECT_EQ(Presenter::themeDetail(), "Follow your system, or choose an appearance.");
}

TEST(GeneralSettingsPresenterTest, AnAppearancePressIsStoredAndSaysWhetherItFollowsTheSystem) {
  kessa::testing::TemporaryDirectory folder;
  SettingsStore settings(folder.path() / "config");
  struct Case {
    std::size_t index;
    std::string_view choice;
    bool followsSystem;
  };
  const Case cases[] = {{2, "Dark", false}, {1, "Light", false}, {0, "System", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const Presenter::AppearancePress press = Presenter::pressAppearance(settings, c.index);
    EXPECT_EQ(press.choice, c.choice);
    EXPECT_EQ(press.followsSystem, c.followsSystem);
    EXPECT_EQ(AppearanceChoice::selected(settings), c.index);
    EXPECT_EQ(AppearanceChoice::selected(SettingsStore(folder.path() / "config")), c.index);
  }
}

TEST(GeneralSettingsPresenterTest, AnAppearancePressHoldsForTheRunWhenItCannotBeStored) {
  kessa::testing::TemporaryDirectory folder;
  // The settings folder's place is taken by a file, so no settings file can be written there.
  std::ofstream(folder.path() / "config") << "not a folder";
  SettingsStore settings(folder.path() / "config");
  const Presenter::AppearancePress press = Presenter::pressAppearance(settings, 2);
  EXPECT_EQ(press.choice, "Dark");
  EXPECT_FALSE(press.followsSystem);
  EXPECT_EQ(AppearanceChoice::selected(settings), 0u);
}

}  // namespace
}  // namespace varnex
