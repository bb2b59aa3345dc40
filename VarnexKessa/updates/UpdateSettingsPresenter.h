// The logic of the Updates section of the settings' General page, without Qt: the installed
// version, the offered version or the last check, the check or update button, the automatic
// checks switch, the hint and the last failure, all from the update controller, and a call of
// `changed` at every change of them. For a copy the app does not update, only the version and
// the plain sentence that says who updates it. Main thread only; the controller must outlive it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/AppUpdates.h"

namespace varnex {

class UpdateSettingsPresenter {
 public:
  static constexpr const char* kAutomatic = "Check for updates automatically";
  static constexpr const char* kHint =
      "Checks every few hours. You choose when to download and restart.";

  struct State {
    std::string version;                // "Version <installed>"
    std::optional<std::string> status;  // the offered version, or the last check
    std::string button;                 // "Update…" or "Check for updates"
    bool buttonEnabled = false;
    bool automatic = false;
    std::optional<std::string> issue;
    // Set for a copy the app does not update: shown in place of the button, the switch and
    // the hint, in the muted colour.
    std::optional<std::string> updatedElsewhere;
    bool operator==(const State&) const = default;
  };

  // Dates in `locale` and `timeZone` (empty: the user's, as DateText takes them).
  UpdateSettingsPresenter(AppUpdates& updates, std::function<void()> changed,
                          std::string locale = {}, std::string timeZone = {});
  UpdateSettingsPresenter(const UpdateSettingsPresenter&) = delete;
  UpdateSettingsPresenter& operator=(const UpdateSettingsPresenter&) = delete;

  State state() const;
  // The button: first `dismiss` (closes the settings), then the controller's check.
  void press(const std::function<void()>& dismiss);
  void setAutomatic(bool on) { updates_.setAutomaticallyChecks(on); }

 private:
  AppUpdates& updates_;
  const std::string locale_;
  const std::string timeZone_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
