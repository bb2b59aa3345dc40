// The logic of the "new version" card of the status panel, without Qt: visible while a release is
// offered and its reminder is not deferred, judged at the time of the last tick of a 60-second
// timeline that starts when the presenter is made (so a deferral that ends shows the card again
// at the first tick at or after its end, without a restart), and at every change of the update
// controller. Main thread only; the controller, the executor and the clock must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/AppUpdates.h"
#include "platform/Clock.h"

namespace varnex {

class UpdateReminderPresenter {
 public:
  static constexpr double kTickSeconds = 60;
  static constexpr const char* kTitle = "A new version is available";
  static constexpr const char* kUpdate = "Update\u2026";
  static constexpr const char* kRemindLater = "Remind me later";

  struct State {
    bool visible = false;
    std::string detail;  // "Varnex Kessa <version>"
    bool updateEnabled = false;
    bool operator==(const State&) const = default;
  };

  // `changed` is called after every change of state().
  UpdateReminderPresenter(AppUpdates& updates, MainExecutor& executor, const kessa::Clock& clock,
                          std::function<void()> changed);
  UpdateReminderPresenter(const UpdateReminderPresenter&) = delete;
  UpdateReminderPresenter& operator=(const UpdateReminderPresenter&) = delete;

  const State& state() const { return state_; }
  // "Update…": the controller's check.
  void update();
  // "Remind me later": defers the reminder from now; the card goes at once.
  void remindLater();

 private:
  void tick();
  void apply();

  AppUpdates& updates_;
  MainExecutor& executor_;
  const kessa::Clock& clock_;
  const std::function<void()> changed_;
  double now_;  // the time of the last tick
  State state_;
  std::vector<Subscription> subscriptions_;
  // Lets the ticks find the presenter only while it lives.
  std::shared_ptr<UpdateReminderPresenter*> self_ =
      std::make_shared<UpdateReminderPresenter*>(this);
};

}  // namespace varnex
