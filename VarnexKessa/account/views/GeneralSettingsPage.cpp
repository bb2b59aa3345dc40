/*
 * Builds the settings page for account, updates, workspace and theme from the model's current
 * values, and rebuilds it whole instead of patching rows. Changes of the client, the sign-in need
 * or the email queue a build(), while busy and transfer changes only enable or disable the
 * sign-out button already there. build() empties the layout and refills it from top to bottom,
 * with either the sign-in panel or the account rows. A theme press goes to the settings first,
 * then to Theme, and last to the owner's callback.
 */
#include "VarnexKessa/account/views/GeneralSettingsPage.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/presenters/AppearanceChoice.h"
#include "VarnexKessa/account/views/SettingsLayout.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/LinuxTexts.h"
#include "VarnexKessa/shell/SystemAppearance.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/updates/UpdateSettingsView.h"

namespace varnex {
namespace {

// Takes the place of the email when the model has a client but no account email.
constexpr const char* kAccessKeyConnection = "Connected with an access key";

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One appearance choice: its text on a capsule filled with the input colour while selected.
class ChoiceButton : public QAbstractButton {
 public:
  // The selection is fixed at construction and decides the painting, so a different choice shows
  // only once new buttons are made.
  ChoiceButton(const QString& text, bool selected) : selected_(selected) {
    setText(text);
    setFont(Theme::font(12));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text + " theme");
    setCheckable(true);
    setChecked(selected);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 22, metrics.height() + 14};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Theme::current().input);
      // A radius of half the height makes the ends full half circles at any font size.
      painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    painter.setPen(Theme::current().ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  const bool selected_;
};

// The choices' row inside a capsule outline.
class ChoiceGroup : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::current().line, 1));
    // Half a pixel inwards on each side keeps the whole 1-wide outline inside the widget; on the
    // edge itself, its outer half would be clipped.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);
  }
};

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(GeneralPageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  KessaModel& model = parts_.model;
  // What decides between the sign-in panel and the rows rebuilds the page; the button's state
  // only follows busy and the transfers.
  const auto rebuild = [this](const auto&) {
    // Queued, so build() runs from the event loop after the notifying call has returned, not in
    // the middle of it. With the page as context, Qt drops the call if the page is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this] { build(); }, Qt::QueuedConnection);
  };
  subscriptions_.push_back(model.client.subscribe(rebuild));
  subscriptions_.push_back(model.needsSignIn.subscribe(rebuild));
  subscriptions_.push_back(model.accountEmail.subscribe(rebuild));
  const auto enable = [this](const auto&) {
    // Null while the sign-in panel is shown, as there is no session to end.
    if (signOut_) {
      signOut_->setEnabled(!parts_.model.busy.get() && parts_.model.activeTransfers.get() == 0);
    }
  };
  subscriptions_.push_back(model.busy.subscribe(enable));
  subscriptions_.push_back(model.activeTransfers.subscribe(enable));
  // build() casts layout() to this type, so the layout must be installed before the first call.
  new QVBoxLayout(this);
  build();
}

void GeneralSettingsPage::build() {
  auto* page = static_cast<QVBoxLayout*>(layout());
  SettingsLayout::clear(page);
  // These point at widgets of the previous build. They are reset before the refill, so that the
  // enable handler and the branch not taken below leave no stale pointer.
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
    // row() adds the title label before the detail label, so the last label is the one with the
    // address.
    email_ = emailRow->findChildren<QLabel*>().back();
    page->addWidget(emailRow);
    signOut_ = new FlatButton("Sign out", false);
    // The same condition as in the enable handler, needed here because a new button has missed the
    // earlier notifications.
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
  // The empty detail leaves the title alone on the left; the mark takes the place of the action.
  page->addWidget(SettingsLayout::row("Workspace image", QString(), new VarnexMark(30)));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Appearance"));
  page->addWidget(
      SettingsLayout::row("Theme", qText(LinuxTexts::kFollowYourMac.onLinux), appearanceChoice()));
}

QWidget* GeneralSettingsPage::appearanceChoice() {
  auto* group = new ChoiceGroup;
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  // With no value here, the comparison with i below is false for every button, so none is shown as
  // selected.
  const std::optional<std::size_t> selected = AppearanceChoice::selected(parts_.settings);
  for (std::size_t i = 0; i < AppearanceChoice::kChoices.size(); ++i) {
    const std::string_view choice = AppearanceChoice::kChoices[i];
    auto* button = new ChoiceButton(qText(choice), selected == i);
    // Captures a view into kChoices, not a reference to the loop's variable, which is gone by the
    // time of a click.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, choice] {
      try {
        AppearanceChoice::press(parts_.settings, choice);
      } catch (const std::exception&) {
        // A preference: the choice still holds for this run.
      }
      // The rule the app applies to the stored value at launch; the desktop is asked only
      // when the choice follows it.
      const bool followsSystem = choice == AppearanceChoice::kChoices[0];
      Theme::setAppearance(
          Theme::resolve(choice, followsSystem ? SystemAppearance::read() : Theme::appearance()));
      // Called last, so that an owner redrawing its views reads the new colours from Theme.
      if (parts_.appearanceChanged) parts_.appearanceChanged();
    });
    appearance_.push_back(button);
    row->addWidget(button);
  }
  return group;
}

}  // namespace varnex
