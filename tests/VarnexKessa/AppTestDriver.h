// A test's hand on the running app, built only into varnex-kessa-for-testing: it reads commands
// from standard input, one per line, and answers each with one line on standard output.
//   signin  presses the sign-in panel's "Sign in with browser" (the model's signIn)   -> ok
//   setup   presses the setup window's main button                                    -> ok | none
//   state   the app's state as one JSON object: ready, client, signingIn, error, accountEmail,
//           requiresSetup, setupShown, workspaceShown, drives (ids in order), mountStates
// Main thread only; the app must outlive the driver.
#pragma once

#include <QSocketNotifier>
#include <memory>
#include <string>

#include "VarnexKessa/VarnexKessaApp.h"

namespace varnex::testing {

class AppTestDriver {
 public:
  explicit AppTestDriver(VarnexKessaApp& app);

 private:
  void readCommands();
  std::string answer(const std::string& command);
  std::string state();

  VarnexKessaApp& app_;
  std::string pending_;
  std::unique_ptr<QSocketNotifier> input_;
};

}  // namespace varnex::testing
