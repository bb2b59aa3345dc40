/*
 * Shows the account, updates, workspace and appearance settings, and replaces all its rows when
 * the account calls for a different form. shown_ holds the account the present rows were built
 * for; each connection or idle change is compared with it and leads either to a deferred build()
 * or just to a new enabled state for the sign-out button. Appearance presses skip the model: they
 * go through the stored settings to the theme and then to a callback.
 */
#include "VarnexKessa/account/view/GeneralSettingsPage.h"

#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/AppearanceChoice.h"
#include "VarnexKessa/account/view/SegmentedChoice.h"
#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/model/ModelSurfaces.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/SystemAppearance.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"
#include "VarnexKessa/updates/view/UpdateSettingsView.h"

namespace varnex {
namespace {

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(GeneralPageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  KessaModel& model = parts_.model;
  // A new form is built once the model's change has run its course; the button follows at once.
  const auto follow = [this](const auto&) {
    // shown_ is what the rows display and now is what the model says. Only the presenter decides
    // whether the difference needs new rows; signOut_ is null while the sign-in form is shown,
    // hence the test below.
    const GeneralSettingsPresenter::Account now = account();
    if (GeneralSettingsPresenter::rebuilds(shown_, now)) {
      ViewParts::later(parts_.model.executor(), *this, [this] { build(); });
    } else if (signOut_) {
      signOut_->setEnabled(now.signOutEnabled);
    }
  };
  // The connection as shown, and whether nothing runs a sign-out would cut short: both derived
  // by the model.
  subscriptions_.push_back(model.session.connection.subscribe(follow));
  subscriptions_.push_back(model.surfaces.idle.subscribe(follow));
  // Must exist before build(), which fetches it through layout() and casts it without a check.
  new QVBoxLayout(this);
  build();
}

// Reads the model afresh on each call, so a change handler and a later build() may see different
// accounts.
GeneralSettingsPresenter::Account GeneralSettingsPage::account() const {
  const KessaModel& model = parts_.model;
  const ModelSession::Connection& connection = model.session.connection.get();
  return GeneralSettingsPresenter::account({.connected = connection.connected,
                                            .needsSignIn = connection.needsSignIn,
                                            .accountEmail = connection.accountEmail,
                                            .idle = model.surfaces.idle.get()});
}

// Runs once from the constructor and again for each rebuild. The old rows are cleared first and
// the stored pointers reset, so that a handler or accessor cannot use a widget from the previous
// form; the branch not taken leaves its pointers null.
void GeneralSettingsPage::build() {
  auto* page = static_cast<QVBoxLayout*>(layout());
  SettingsLayout::clear(page);
  signOut_ = nullptr;
  email_ = nullptr;
  signIn_ = nullptr;
  appearance_.clear();
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(26);
  KessaModel& model = parts_.model;

  page->addWidget(SettingsLayout::groupHeader("Account"));
  // Taken at build time and not when the rebuild was requested, so several changes in between end
  // in the latest account, and later changes are compared with what is really shown.
  shown_ = account();
  if (shown_.signIn) {
    signIn_ = new SignInView(model, parts_.browserSignIn, parts_.openLink);
    page->addWidget(signIn_);
  } else {
    QWidget* emailRow = SettingsLayout::row("Email", QString::fromStdString(shown_.email), nullptr);
    // Takes the last label in the row to be the one holding the address. This depends on row()
    // creating its value label after the title, and a further label added there would be picked up
    // instead.
    email_ = emailRow->findChildren<QLabel*>().back();
    page->addWidget(emailRow);
    signOut_ = new FlatButton("Sign out", false);
    signOut_->setEnabled(shown_.signOutEnabled);
    QObject::connect(signOut_, &QAbstractButton::clicked, this, [this] {
      if (parts_.signOut) parts_.signOut();
    });
    page->addWidget(
        SettingsLayout::row("Session", QString::fromStdString(shown_.session), signOut_));
  }

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Updates"));
  // Made anew with each build, so the view keeps no state of its own across a rebuild.
  page->addWidget(new UpdateSettingsView(model.updates(), parts_.dismiss));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Workspace"));
  page->addWidget(SettingsLayout::row("Name", GeneralSettingsPresenter::kWorkspaceName, nullptr));
  page->addWidget(SettingsLayout::row("Workspace image", QString(), new VarnexMark(30)));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Appearance"));
  page->addWidget(SettingsLayout::row("Theme", qText(GeneralSettingsPresenter::themeDetail()),
                                      appearanceChoice()));
}

// The segments follow the order of kChoices, and the index alone links a segment to its choice.
// When selected() finds no stored choice, no segment starts out selected.
QWidget* GeneralSettingsPage::appearanceChoice() {
  QStringList texts;
  for (std::string_view choice : AppearanceChoice::kChoices) texts.push_back(qText(choice));
  const std::optional<std::size_t> stored = AppearanceChoice::selected(parts_.settings);
  auto* choice = new SegmentedChoice(
      texts, stored ? std::optional<int>(static_cast<int>(*stored)) : std::nullopt, " theme");
  QObject::connect(choice, &SegmentedChoice::pressed, this, [this](int index) {
    // The presenter is given the settings and the index and reports the choice and whether it
    // follows the system. If it does not, the theme's current appearance is passed to resolve() in
    // place of a desktop reading.
    const GeneralSettingsPresenter::AppearancePress press =
        GeneralSettingsPresenter::pressAppearance(parts_.settings, static_cast<std::size_t>(index));
    // The rule the app applies to the stored value at launch; the desktop is asked only when the
    // choice follows it.
    Theme::setAppearance(Theme::resolve(
        press.choice, press.followsSystem ? SystemAppearance::read() : Theme::appearance()));
    // Called after the theme has been set, so whoever reacts already finds the new appearance.
    if (parts_.appearanceChanged) parts_.appearanceChanged();
  });
  // Kept for access from outside and replaced with each build, as the buttons belong to the choice
  // just created.
  appearance_ = choice->buttons();
  return choice;
}

}  // namespace varnex
