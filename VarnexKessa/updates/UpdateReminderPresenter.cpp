/*
 * Derives the card's state from the update controller and a stored time, and reports it only when
 * it differs from the last one. Changes in the controller and a timer that reposts itself both
 * lead to this recomputation, but only the timer moves the stored time on.
 */
#include "VarnexKessa/updates/UpdateReminderPresenter.h"

#include <utility>

namespace varnex {

UpdateReminderPresenter::UpdateReminderPresenter(AppUpdates& updates, MainExecutor& executor,
                                                 const kessa::Clock& clock,
                                                 std::function<void()> changed)
    : updates_(updates),
      executor_(executor),
      clock_(clock),
      changed_(std::move(changed)),
      now_(clock.wallSeconds()) {
  subscriptions_.push_back(
      updates_.available.subscribe([this](const std::optional<AppUpdates::Release>&) { apply(); }));
  subscriptions_.push_back(
      updates_.deferredUntil.subscribe([this](const std::optional<double>&) { apply(); }));
  subscriptions_.push_back(updates_.canCheck.subscribe([this](bool) { apply(); }));
  apply();
  tick();
}

void UpdateReminderPresenter::update() { updates_.checkForUpdates(); }

// Reads the clock afresh, since now_ can be a whole tick old and would shorten the deferral.
void UpdateReminderPresenter::remindLater() { updates_.remindLater(clock_.wallSeconds()); }

void UpdateReminderPresenter::tick() {
  // A posted task can outlive the presenter, so it holds a weak pointer and ends the chain once
  // that has expired.
  std::weak_ptr<UpdateReminderPresenter*> self = self_;
  executor_.postAfter(kTickSeconds, [self] {
    const auto alive = self.lock();
    if (!alive) return;
    UpdateReminderPresenter& presenter = **alive;
    presenter.now_ = presenter.clock_.wallSeconds();
    presenter.apply();
    presenter.tick();
  });
}

void UpdateReminderPresenter::apply() {
  State next;
  const std::optional<AppUpdates::Release>& offered = updates_.available.get();
  next.visible = offered && updates_.shouldShowReminder(now_);
  if (offered) next.detail = "Varnex Kessa " + offered->version;
  next.updateEnabled = updates_.canCheck.get();
  if (next == state_) return;
  state_ = std::move(next);
  if (changed_) changed_();
}

}  // namespace varnex
