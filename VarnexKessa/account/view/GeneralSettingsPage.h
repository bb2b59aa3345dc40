// The General page of the settings window: the Account group as GeneralSettingsPresenter has it
// from the model (the sign-in panel, or the e-mail and the session with "Sign out"), the Updates
// section, the Workspace's fixed name and mark, and the appearance choice, which the presenter
// stores and the page applies at once. Built again when the group's form changes; otherwise only
// the sign-out button follows the model. Main thread only; everything referenced must outlive the
// page.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "VarnexKessa/account/GeneralSettingsPresenter.h"
#include "VarnexKessa/account/view/SignInView.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/signin/BrowserSignIn.h"

namespace varnex {

class FlatButton;

struct GeneralPageParts {
  KessaModel& model;
  BrowserSignIn& browserSignIn;
  SignInView::LinkOpener openLink;
  // The app's settings, where the appearance is kept.
  SettingsStore& settings;
  // Starts the model's sign-out (it reports through busy, error and client).
  std::function<void()> signOut;
  // Closes the settings (the update button's first step).
  std::function<void()> dismiss;
  // Called after an appearance press applied the choice, so that the window redraws.
  std::function<void()> appearanceChanged;
};

class GeneralSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit GeneralSettingsPage(GeneralPageParts parts, QWidget* parent = nullptr);

  // The Session row's button; null while the sign-in panel is shown.
  FlatButton* signOutButton() const { return signOut_; }
  // The Email row's detail; null while the sign-in panel is shown.
  QLabel* emailDetail() const { return email_; }
  SignInView* signInView() const { return signIn_; }
  // The appearance buttons, in the order of AppearanceChoice::kChoices.
  const std::vector<QAbstractButton*>& appearanceButtons() const { return appearance_; }

 private:
  GeneralSettingsPresenter::Account account() const;
  void build();
  QWidget* appearanceChoice();

  GeneralPageParts parts_;
  GeneralSettingsPresenter::Account shown_;
  FlatButton* signOut_ = nullptr;
  QLabel* email_ = nullptr;
  SignInView* signIn_ = nullptr;
  std::vector<QAbstractButton*> appearance_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
