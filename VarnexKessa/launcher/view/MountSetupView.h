// The mount setup sheet: the title, the instruction and the settings button (only where a system
// switch is the transport, never on Linux), the model's readiness message, "Done" and "Check
// again". It checks readiness once when built. Main thread only; the model must outlive it.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/launcher/MountSetupPresenter.h"

namespace varnex {

class FlatButton;

class MountSetupView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 480;

  // `close` closes the sheet; `run` starts the sheet's tasks (the model's run()).
  MountSetupView(KessaModel& model, bool helperTransport, std::function<void()> close,
                 QWidget* parent = nullptr);

  QLabel& message() const { return *message_; }
  FlatButton& doneButton() const { return *done_; }
  FlatButton& checkButton() const { return *check_; }
  // The instruction and the settings button; none on the helper transport.
  QWidget* extensionElements() const { return instruction_; }

 private:
  KessaModel& model_;
  MountSetupPresenter presenter_;
  std::function<void()> close_;
  QLabel* message_;
  QLabel* instruction_ = nullptr;
  FlatButton* done_;
  FlatButton* check_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
