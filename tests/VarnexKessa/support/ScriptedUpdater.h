// An updater whose values the test sets, recording what it was asked ("start", "check",
// "automatic on"/"automatic off"), for the update controller and the views over it. A start can
// be made to fail. Main thread only, as every updater.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/Updater.h"

namespace varnex::testing {

class ScriptedUpdater final : public Updater {
 public:
  void start() override {
    calls.push_back("start");
    if (startFailure) throw kessa::KessaFailure(startFailureStatus, *startFailure);
  }
  void checkForUpdates() override { calls.push_back("check"); }
  void setAutomaticallyChecks(bool on) override {
    calls.push_back(on ? "automatic on" : "automatic off");
    automatic.set(on);
  }
  Observed<bool>& canCheck() override { return can; }
  Observed<bool>& automaticallyChecks() override { return automatic; }
  Observed<std::optional<double>>& lastChecked() override { return last; }

  std::optional<std::string> startFailure;
  int startFailureStatus = kessa::KessaFailure::kUnsupported;
  std::vector<std::string> calls;
  Observed<bool> can{true};
  Observed<bool> automatic{true};
  Observed<std::optional<double>> last{1'700'000'000.0};
};

}  // namespace varnex::testing
