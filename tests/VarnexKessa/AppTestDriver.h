// A test's hand on the running app, built only into varnex-kessa-for-testing: it reads commands
// from standard input, one per line, and answers each with one line on standard output.
//   signin  presses the sign-in panel's "Sign in with browser" (the model's signIn)   -> ok
//   setup   presses the setup window's main button                                    -> ok | none
//   state   the app's state as one JSON object: ready, client, signingIn, error, accountEmail,
//           requiresSetup, setupShown, workspaceShown, drives (ids in order), mountStates
//   check   the user's "Check for Updates…" (the app's checkForUpdates)              -> ok | none
//   install presses "Install and Restart" in the update dialog shown now              -> ok | none
//   updates the update controller as one JSON object: canCheck, issue, available (the build)
//   timings when the driver started (after the app's launch), the model first had a client and
//           first published drives, as one JSON object of steady-clock nanoseconds (the
//           system's monotonic clock, comparable across processes; 0 for not yet): launched,
//           client, drives
//   launcher the launcher's state as one JSON object: shown, active (the panel has the keyboard),
//           surface ("search" or "workspace"), query, rows (titles in order), kinds, notice,
//           shortcutUnavailable, menus (the workspace window's menu bar titles), focus (the
//           class of the focused widget)                                           | none
// The test build's updater reads its feed, key slots and authority from KESSA_TEST_UPDATE_FEED,
// KESSA_TEST_UPDATE_KEYS and KESSA_TEST_UPDATE_AUTHORITY (updateSetup()); the release program has
// no such way.
// Main thread only; the app and the launcher (none: the launcher commands answer none) must
// outlive the driver.
#pragma once

#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/VarnexKessaApp.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/app/updates/FeedUpdater.h"
#include "VarnexKessa/launcher/view/LauncherShell.h"

namespace varnex::testing {

class AppTestDriver {
 public:
  explicit AppTestDriver(VarnexKessaApp& app, LauncherShell* shell = nullptr);

  // The release program's updater setup, with what the environment names in its place.
  static FeedUpdaterSetup updateSetup();

 private:
  void readCommands();
  std::string answer(const std::string& command);
  std::string state();
  std::string updates();
  std::string launcherState();
  QMenuBar* menuBar() const;
  static std::int64_t now();

  VarnexKessaApp& app_;
  LauncherShell* shell_;
  std::string pending_;
  std::unique_ptr<QSocketNotifier> input_;
  std::int64_t launched_ = now();
  std::int64_t client_ = 0;
  std::int64_t drives_ = 0;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex::testing
