/*
 * Builds the section's state afresh from the update controller at each request and keeps no copy
 * of it. The subscriptions carry no data onward: they only tell the owner to ask again.
 */
#include "VarnexKessa/updates/UpdateSettingsPresenter.h"

#include <utility>

#include "VarnexKessa/app/DateText.h"

namespace varnex {

UpdateSettingsPresenter::UpdateSettingsPresenter(AppUpdates& updates, std::function<void()> changed,
                                                 std::string locale, std::string timeZone)
    : updates_(updates), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {
  // Without a callback nothing is subscribed; state() still works on demand.
  if (!changed) return;
  // Generic because the observed values differ in type; each subscription keeps its own copy of
  // the callback.
  const auto call = [changed](const auto&) { changed(); };
  subscriptions_.push_back(updates_.available.subscribe(call));
  subscriptions_.push_back(updates_.canCheck.subscribe(call));
  subscriptions_.push_back(updates_.automaticallyChecks.subscribe(call));
  subscriptions_.push_back(updates_.lastChecked.subscribe(call));
  subscriptions_.push_back(updates_.issue.subscribe(call));
  subscriptions_.push_back(updates_.updatedElsewhere.subscribe(call));
}

UpdateSettingsPresenter::State UpdateSettingsPresenter::state() const {
  State state;
  state.version = "Version " + updates_.installedVersion();
  const std::optional<AppUpdates::Release>& offered = updates_.available.get();
  // An offer wins over the date of the last check; with neither, the status stays empty.
  if (offered) {
    state.status = "Version " + offered->version + " is available.";
  } else if (const std::optional<double>& last = updates_.lastChecked.get()) {
    state.status = "Last checked " + DateText::abbreviatedDateAndTime(*last, locale_, timeZone_);
  }
  state.button = offered ? "Update\u2026" : "Check for updates";
  state.buttonEnabled = updates_.canCheck.get();
  state.automatic = updates_.automaticallyChecks.get();
  state.issue = updates_.issue.get();
  // The other fields are filled in as well, so the view has to choose what to hide.
  if (updates_.updatedElsewhere.get()) state.updatedElsewhere = AppUpdates::kUpdatedElsewhere;
  return state;
}

void UpdateSettingsPresenter::press(const std::function<void()>& dismiss) {
  if (dismiss) dismiss();
  updates_.checkForUpdates();
}

}  // namespace varnex
