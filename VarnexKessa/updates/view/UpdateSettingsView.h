// The Updates section of the settings' General page: the installed version with the offered
// version or the last check, the check or update button, the automatic checks switch, the hint
// and the last failure (selectable), or for a copy the app does not update only the version and
// who updates it, applied from UpdateSettingsPresenter at every change.
// Main thread only; the controller must outlive the view.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "VarnexKessa/updates/UpdateSettingsPresenter.h"

namespace varnex {

class FlatButton;

class UpdateSettingsView : public QWidget {
  Q_OBJECT

 public:
  // `dismiss` closes the settings before a check opens its own dialog; may be empty.
  UpdateSettingsView(AppUpdates& updates, std::function<void()> dismiss, QWidget* parent = nullptr);
  ~UpdateSettingsView() override;

  QLabel& versionLabel() const { return *version_; }
  QLabel& statusLabel() const { return *status_; }
  FlatButton& checkButton() const { return *button_; }
  QCheckBox& automaticSwitch() const { return *automatic_; }
  QLabel& issueLabel() const { return *issue_; }
  QLabel& hintLabel() const { return *hint_; }
  QLabel& updatedElsewhereLabel() const { return *elsewhere_; }

 private:
  void apply();

  QLabel* version_;
  QLabel* status_;
  FlatButton* button_;
  QCheckBox* automatic_;
  QLabel* issue_;
  QLabel* hint_;
  QLabel* elsewhere_;
  std::unique_ptr<UpdateSettingsPresenter> presenter_;
};

}  // namespace varnex
