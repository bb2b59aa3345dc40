// The software-update controller the app's views bind to: it starts the app's one Updater,
// mirrors its can-check, automatic-check and last-check values, records the release on offer,
// keeps the "Remind me later" deferral of that release across restarts (in the settings store)
// and turns the updater's failures into one line of text. A copy the app does not update (built
// without a feed, or installed by a package manager) is said to be updated elsewhere, and
// nothing offers to check. Main thread only.
//
// Settings keys, stored: never change.
//   deferredUpdateBuild  text, the build whose reminder was deferred
//   deferredUpdateUntil  number, wall-clock seconds since 1970 at which that deferral ends
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/app/Updater.h"

namespace varnex {

class AppUpdates : public UpdaterDelegate {
 public:
  using Release = UpdateItem;

  static constexpr const char* kDeferredBuildKey = "deferredUpdateBuild";
  static constexpr const char* kDeferredUntilKey = "deferredUpdateUntil";
  // How long "Remind me later" hides the reminder.
  static constexpr double kReminderDeferralSeconds = 14'400;
  // The installed version when the build facts name none.
  static constexpr const char* kDevelopmentVersion = "Development";
  // What the settings say of a copy the app does not update.
  static constexpr const char* kUpdatedElsewhere =
      "This copy of Varnex Kessa is updated by its package manager or by hand.";

  // `settings` must outlive the object; `updaters` makes the updater at start() (empty: a build
  // without one, whose start() reports that). Reads and writes nothing, makes no updater.
  AppUpdates(SettingsStore& settings, AppInfo info, UpdaterFactory updaters = {});
  AppUpdates(const AppUpdates&) = delete;
  AppUpdates& operator=(const AppUpdates&) = delete;

  // Published state; views follow it.
  Observed<std::optional<Release>> available;
  Observed<bool> canCheck{false};
  Observed<bool> automaticallyChecks{false};
  Observed<std::optional<double>> lastChecked;  // wall-clock seconds since 1970
  Observed<std::optional<std::string>> issue;
  Observed<std::optional<double>> deferredUntil;  // wall-clock seconds since 1970
  // The app does not update this copy: set by start() when there is no updater, or the updater
  // refused to start as unsupported here (KessaFailure kUnsupported: no feed or key, or a
  // program outside the install root). Checks are then not offered at all.
  Observed<bool> updatedElsewhere{false};

  // The app's version from its build facts, or "Development". Fixed at construction.
  const std::string& installedVersion() const { return installedVersion_; }

  // Makes and starts the updater and mirrors its values; nothing while an updater exists. A copy
  // the app does not update sets updatedElsewhere; any other failed start sets `issue` to
  // "Updates are unavailable: " and the reason. Either way nothing is mirrored, so canCheck
  // stays false.
  void start();
  // The user's check (menu, reminder, settings): only while canCheck holds and an updater
  // exists, clears `issue` and asks the updater.
  void checkForUpdates();
  // Sets the updater's automatic checks; dropped without an updater.
  void setAutomaticallyChecks(bool on);
  // Hides the reminder of the offered release until `now` + 4 hours, stored for the next offer
  // of the same build; nothing without an offer. A store that cannot be written still defers
  // the reminder for this run.
  void remindLater(double now);
  // Whether the reminder card is due at `now`: a release is offered and its deferral, if any,
  // has ended (at its stated instant).
  bool shouldShowReminder(double now) const;
  // Records a release about to be offered; restores a stored deferral of the same build.
  void received(const std::string& build, const std::string& version);

  // UpdaterDelegate.
  bool showsScheduledUpdates() const override { return false; }
  void willShowUpdate(const UpdateItem& item) override { received(item.build, item.version); }
  void didFinishUpdateSession() override { available.set(std::nullopt); }
  void didAbort(const UpdateError& error) override;

  bool hasUpdaterForTesting() const { return updater_ != nullptr; }

 private:
  SettingsStore& settings_;
  const std::string installedVersion_;
  const UpdaterFactory updaters_;
  std::unique_ptr<Updater> updater_;
  // Declared after the updater, whose values they observe: they end first.
  std::vector<Subscription> mirror_;
};

}  // namespace varnex
