// The sheet that connects the app to a service address with an access key: the title and its
// line, the two fields, the keyring sentence, the model's error, the shortcut and mounted-drive
// hints, and Cancel and Connect (Return in either field presses Connect only while it acts). It
// applies ConnectionPresenter at every edit and every change of the model's busy, error,
// shortcutUnavailable and mount states. Created each time it is shown; main thread only; the
// model must outlive the sheet.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <vector>

#include "VarnexKessa/account/ConnectionPresenter.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FlatButton;
class FlatField;

class ConnectionView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;
  static constexpr const char* kPlaceholder = "https://kessa.example.com";

  // `dismiss` closes the sheet (Cancel).
  ConnectionView(KessaModel& model, std::function<void()> dismiss, QWidget* parent = nullptr);

  FlatField& endpointField() const { return *endpoint_; }
  FlatField& tokenField() const { return *token_; }
  FlatButton& connectButton() const { return *connect_; }
  FlatButton& cancelButton() const { return *cancel_; }
  QLabel& errorLabel() const { return *error_; }
  QLabel& mountedHint() const { return *mounted_; }
  QLabel& shortcutHint() const { return *shortcut_; }

 private:
  ConnectionPresenter::Facts facts() const;
  void apply();
  void submit();

  KessaModel& model_;
  ConnectionPresenter presenter_;
  FlatField* endpoint_;
  FlatField* token_;
  QLabel* error_;
  QLabel* shortcut_;
  QLabel* mounted_;
  FlatButton* cancel_;
  FlatButton* connect_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
