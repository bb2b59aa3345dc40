#include "VarnexKessa/account/view/GeneralSettingsPage.h"

#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/AppearanceChoice.h"
#include "VarnexKessa/account/view/SegmentedChoice.h"
#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/SystemAppearance.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/updates/view/UpdateSettingsView.h"

namespace varnex {
namespace {

constexpr const char* kAccessKeyConnection = "Connected with an access key";

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(GeneralPageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  KessaModel& model = parts_.model;
  // What decides between the sign-in panel and the rows rebuilds the page; the button's state
  // only follows busy and the transfers.
  const auto rebuild = [this](const auto&) {
    QMetaObject::invokeMethod(
        this, [this] { build(); }, Qt::QueuedConnection);
  };
  subscriptions_.push_back(model.client.subscribe(rebuild));
  subscriptions_.push_back(model.needsSignIn.subscribe(rebuild));
  subscriptions_.push_back(model.accountEmail.subscribe(rebuild));
  const auto enable = [this](const auto&) {
    if (signOut_) {
      signOut_->setEnabled(!parts_.model.busy.get() && parts_.model.activeTransfers.get() == 0);
    }
  };
  subscriptions_.push_back(model.busy.subscribe(enable));
  subscriptions_.push_back(model.activeTransfers.subscribe(enable));
  new QVBoxLayout(this);
  build();
}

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
  if (!model.client.get() || model.needsSignIn.get()) {
    signIn_ = new SignInView(model, parts_.browserSignIn, parts_.openLink);
    page->addWidget(signIn_);
  } else {
    QWidget* emailRow = SettingsLayout::row(
        "Email", QString::fromStdString(model.accountEmail.get().value_or(kAccessKeyConnection)),
        nullptr);
    email_ = emailRow->findChildren<QLabel*>().back();
    page->addWidget(emailRow);
    signOut_ = new FlatButton("Sign out", false);
    signOut_->setEnabled(!model.busy.get() && model.activeTransfers.get() == 0);
    QObject::connect(signOut_, &QAbstractButton::clicked, this, [this] {
      if (parts_.signOut) parts_.signOut();
    });
    page->addWidget(
        SettingsLayout::row("Session", qText(LinuxTexts::kSignedInOnThisMac.onLinux), signOut_));
  }

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Updates"));
  page->addWidget(new UpdateSettingsView(model.updates(), parts_.dismiss));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Workspace"));
  page->addWidget(SettingsLayout::row("Name", "Varnex Kessa", nullptr));
  page->addWidget(SettingsLayout::row("Workspace image", QString(), new VarnexMark(30)));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Appearance"));
  page->addWidget(
      SettingsLayout::row("Theme", qText(LinuxTexts::kFollowYourMac.onLinux), appearanceChoice()));
}

QWidget* GeneralSettingsPage::appearanceChoice() {
  QStringList texts;
  for (std::string_view choice : AppearanceChoice::kChoices) texts.push_back(qText(choice));
  const std::optional<std::size_t> stored = AppearanceChoice::selected(parts_.settings);
  auto* choice = new SegmentedChoice(
      texts, stored ? std::optional<int>(static_cast<int>(*stored)) : std::nullopt, " theme");
  QObject::connect(choice, &SegmentedChoice::pressed, this, [this](int index) {
    const std::string_view pressed = AppearanceChoice::kChoices.at(static_cast<std::size_t>(index));
    try {
      AppearanceChoice::press(parts_.settings, pressed);
    } catch (const std::exception&) {
      // A preference: the choice still holds for this run.
    }
    // The rule the app applies to the stored value at launch; the desktop is asked only when the
    // choice follows it.
    const bool followsSystem = pressed == AppearanceChoice::kChoices[0];
    Theme::setAppearance(
        Theme::resolve(pressed, followsSystem ? SystemAppearance::read() : Theme::appearance()));
    if (parts_.appearanceChanged) parts_.appearanceChanged();
  });
  appearance_ = choice->buttons();
  return choice;
}

}  // namespace varnex
