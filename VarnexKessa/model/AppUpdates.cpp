/*
 * Relays one updater's state into observed fields and decides when a release reminder is due.
 * start() makes the updater, copies its values once and then follows them by subscription; the
 * updater reports back through received() and didAbort(). A deferral is kept in deferredUntil for
 * this run and in the settings as a build and an instant, which received() reads back when that
 * build is offered again.
 */
#include "VarnexKessa/model/AppUpdates.h"

#include <exception>
#include <utility>

#include "KessaCore/records/KessaFailure.h"

namespace varnex {

AppUpdates::AppUpdates(SettingsStore& settings, AppInfo info, UpdaterFactory updaters)
    : settings_(settings),
      installedVersion_(info.version.value_or(kDevelopmentVersion)),
      updaters_(std::move(updaters)) {}

void AppUpdates::start() {
  // A failed start leaves updater_ set too, so a later call returns here and does not try again.
  if (updater_) return;
  if (!updaters_) {
    updatedElsewhere.set(true);
    return;
  }
  updater_ = updaters_(*this);
  try {
    updater_->start();
  } catch (const kessa::KessaFailure& failure) {
    if (failure.status() == kessa::KessaFailure::kUnsupported) {
      updatedElsewhere.set(true);
    } else {
      issue.set(std::string("Updates are unavailable: ") + failure.message());
    }
    return;
  } catch (const std::exception& failure) {
    issue.set(std::string("Updates are unavailable: ") + failure.what());
    return;
  }
  // Each value now, then every change.
  canCheck.set(updater_->canCheck().get());
  automaticallyChecks.set(updater_->automaticallyChecks().get());
  lastChecked.set(updater_->lastChecked().get());
  mirror_.push_back(updater_->canCheck().subscribe([this](bool value) { canCheck.set(value); }));
  mirror_.push_back(updater_->automaticallyChecks().subscribe(
      [this](bool value) { automaticallyChecks.set(value); }));
  mirror_.push_back(updater_->lastChecked().subscribe(
      [this](const std::optional<double>& value) { lastChecked.set(value); }));
}

void AppUpdates::checkForUpdates() {
  // canCheck follows the updater, so a request it cannot take now is dropped and the last issue
  // text stays.
  if (!updater_ || !canCheck.get()) return;
  issue.set(std::nullopt);
  updater_->checkForUpdates();
}

void AppUpdates::setAutomaticallyChecks(bool on) {
  if (updater_) updater_->setAutomaticallyChecks(on);
}

void AppUpdates::remindLater(double now) {
  if (!available.get()) return;
  // With now = 1000 this is 15400: shouldShowReminder() is false at 15399 and true at 15400.
  const double until = now + kReminderDeferralSeconds;
  try {
    settings_.set(kDeferredBuildKey, available.get()->build);
    settings_.set(kDeferredUntilKey, until);
  } catch (const std::exception&) {
    // A preference: the deferral still holds for this run.
  }
  deferredUntil.set(until);
}

bool AppUpdates::shouldShowReminder(double now) const {
  if (!available.get()) return false;
  if (!deferredUntil.get()) return true;
  return now >= *deferredUntil.get();
}

void AppUpdates::received(const std::string& build, const std::string& version) {
  available.set(Release{build, version});
  issue.set(std::nullopt);
  // No stored build compares unequal to the offered one, so a first offer and a different build
  // both clear the deferral.
  if (settings_.get<std::string>(kDeferredBuildKey) == build) {
    deferredUntil.set(settings_.get<double>(kDeferredUntilKey));
  } else {
    deferredUntil.set(std::nullopt);
  }
}

void AppUpdates::didAbort(const UpdateError& error) {
  // Finding no update arrives as an abort but is no failure, so it clears the issue.
  if (error.domain == UpdateError::kUpdaterDomain && error.code == UpdateError::kNoUpdateFound) {
    issue.set(std::nullopt);
    return;
  }
  issue.set("Could not check or install the update. " + error.description);
}

}  // namespace varnex
