// The setup window's content: the mark, the heading and one of three forms (the drives with their
// mount states and the main pill button; the helper's message and "Check again"; the extension's
// instructions and "Check again"), and the model's error below. It applies SetupPresenter at
// every change of the model's facts, refreshes mount readiness when shown and each time the app
// becomes active, and calls `finish` when the main button says so and whenever requiresSetup
// turns false (so `finish` may run twice in a row). Main thread only; the model must outlive the
// view.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ModelCatalog.h"
#include "VarnexKessa/setup/SetupPresenter.h"

namespace varnex {

class PillButton;

class SetupView : public QWidget {
  Q_OBJECT

 public:
  // `usesNativeHelpers`: the app mounts through its own helper (MountSystem::usesNativeHelpers).
  SetupView(KessaModel& model, bool usesNativeHelpers, std::function<void()> finish,
            QWidget* parent = nullptr);

  SetupPresenter::Facts facts() const;
  QLabel& heading() const { return *heading_; }
  QLabel& message() const { return *message_; }
  // The drive lines shown, in order (empty outside the drives form).
  std::vector<QLabel*> driveLines() const;
  QWidget& instructionCard() const { return *card_; }
  PillButton& mainButton() const { return *main_; }
  QLabel& errorLabel() const { return *error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void apply();
  void pressMain();
  void refresh();

  KessaModel& model_;
  const bool usesNativeHelpers_;
  const std::function<void()> finish_;
  QLabel* heading_;
  QLabel* message_;
  QWidget* drives_;
  std::vector<QWidget*> lines_;  // the drive lines shown
  QWidget* card_;
  QLabel* cardMessage_;
  PillButton* main_;
  QLabel* error_;
  bool requiredSetup_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
