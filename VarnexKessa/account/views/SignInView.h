// The panel that asks the user to sign in through the browser: the person symbol, the heading and
// its explanation, the main pill button (the model's signIn), while signing in the "Open browser"
// and "Cancel" row, the Privacy and Terms links and the model's error. It applies
// SignInPresenter at every change of the model's signingIn and error. Main thread only; the
// model, the sign-in and the link opener must outlive the view.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/account/core/BrowserSignIn.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class PillButton;
class QuietButton;

class SignInView : public QWidget {
  Q_OBJECT

 public:
  // Opens a link's address in the browser (the app's: QDesktopServices::openUrl).
  using LinkOpener = std::function<void(const std::string& url)>;

  SignInView(KessaModel& model, BrowserSignIn& browserSignIn, LinkOpener openLink,
             QWidget* parent = nullptr);

  PillButton& mainButton() const { return *main_; }
  QuietButton& openBrowserButton() const { return *openBrowser_; }
  QuietButton& cancelButton() const { return *cancel_; }
  QuietButton& privacyLink() const { return *privacy_; }
  QuietButton& termsLink() const { return *terms_; }
  QLabel& errorLabel() const { return *error_; }

 private:
  void apply();

  KessaModel& model_;
  PillButton* main_;
  QWidget* browserRow_;
  QuietButton* openBrowser_;
  QuietButton* cancel_;
  QuietButton* privacy_;
  QuietButton* terms_;
  QLabel* error_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
