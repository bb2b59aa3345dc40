// The panel that asks the user to sign in through the browser: the person symbol, the heading and
// its explanation, the main pill button (the model's signIn), while signing in the "Open browser"
// and "Cancel" row, the sign-in page's address with "Copy" while the sign-in offers it (its
// browser did not open), the Privacy and Terms links and the model's error. It applies
// SignInPresenter at every change of the model's signingIn and error and of the sign-in's
// offer. Main thread only; the model, the sign-in and the link opener must outlive the view.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/signin/BrowserSignIn.h"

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
  // The offered address: its sentence, the address (read-only) and "Copy".
  QWidget& manualPage() const { return *manual_; }
  QLabel& manualSentence() const { return *manualSentence_; }
  QLineEdit& manualAddress() const { return *manualAddress_; }
  QuietButton& copyButton() const { return *copy_; }

 private:
  void apply();

  KessaModel& model_;
  BrowserSignIn& browserSignIn_;
  PillButton* main_;
  QWidget* browserRow_;
  QuietButton* openBrowser_;
  QuietButton* cancel_;
  QuietButton* privacy_;
  QuietButton* terms_;
  QLabel* error_;
  QWidget* manual_;
  QLabel* manualSentence_;
  QLineEdit* manualAddress_;
  QuietButton* copy_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
