/*
 * Shows the setup form and keeps it in step with the model. The constructor builds the fixed
 * widgets and subscribes to the model's values; each notification runs apply(), which collects
 * Facts, asks SetupPresenter what to show and rewrites the widgets. pressMain() takes fresh facts
 * and carries out the presenter's action. Mount readiness is asked for again when the view is
 * shown, when the application becomes active and on "Check again". The finish callback runs once
 * setup stops being required, or from the button that completes it.
 */
#include "VarnexKessa/setup/view/SetupView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// Both are used again in apply(), where the card's message gets the width less the padding on both
// sides: 560 - 2 * 24 = 512.
constexpr int kCardWidth = 560;
constexpr int kCardPadding = 24;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

// The label starts empty and apply() fills it. Word wrap makes its height depend on its width.
QLabel* text(const QFont& font, const QColor& colour) {
  QLabel* label = ViewParts::label(QString(), font, colour);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// The instruction card: the two places to go, then the model's message; an input-coloured
// rounded rectangle behind them.
class InstructionCard : public QWidget {
 public:
  // The layout makes the card the label's parent, while SetupView keeps a pointer to change the
  // text. The left alignment set here replaces the centring from text().
  explicit InstructionCard(QLabel* message) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(15);
    layout->addWidget(ViewParts::symbolLine(
        "gearshape", qt(LinuxTexts::kExtensionSettingsPath.onLinux), Theme::font(13)));
    layout->addWidget(ViewParts::symbolLine(
        "externaldrive", qt(LinuxTexts::kExtensionCategoryPath.onLinux), Theme::font(13)));
    message->setAlignment(Qt::AlignLeft);
    layout->addWidget(message);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Read from the theme at each paint, so a repaint uses the colour then current.
    painter.setBrush(Theme::current().input);
    painter.drawRoundedRect(rect(), 12, 12);
  }
};

}  // namespace

SetupView::SetupView(KessaModel& model, bool usesNativeHelpers, std::function<void()> finish,
                     QWidget* parent)
    : QWidget(parent),
      model_(model),
      usesNativeHelpers_(usesNativeHelpers),
      finish_(std::move(finish)),
      heading_(text(Theme::font(32, QFont::DemiBold), Theme::current().ink)),
      message_(text(Theme::font(16), Theme::current().muted)),
      drives_(new QWidget),
      cardMessage_(text(Theme::font(12), Theme::current().muted)),
      main_(new PillButton(QString(), true)),
      error_(text(Theme::font(12), Theme::current().danger)),
      requiredSetup_(model.catalog.requiresSetup()) {
  ViewParts::fill(*this, Theme::current().panel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(36, 36, 36, 36);
  layout->setSpacing(24);
  layout->addStretch();
  layout->addWidget(new VarnexMark(54), 0, Qt::AlignHCenter);
  layout->addWidget(heading_);
  layout->addWidget(message_);
  auto* lines = new QVBoxLayout(drives_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  layout->addWidget(drives_, 0, Qt::AlignHCenter);
  card_ = new InstructionCard(cardMessage_);
  card_->setFixedWidth(kCardWidth);
  layout->addWidget(card_, 0, Qt::AlignHCenter);
  layout->addWidget(main_, 0, Qt::AlignHCenter);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(error_);
  layout->addStretch();

  // Having this as context object ends the connection with the view, so the lambda cannot run on a
  // deleted one; the same holds for the next connection.
  connect(main_, &QAbstractButton::clicked, this, [this] { pressMain(); });
  // Back from the system's settings: the user may have changed what mounting needs.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
          });

  // Ignores the value it is given and reads everything again, so one function serves values of
  // different types and the order of notices does not matter.
  const auto follow = [this](auto&) { apply(); };
  // The drives with their mount states and whether setup is still needed, each derived by the
  // model from what it depends on; and the values shown as they stand.
  ModelCatalog& catalog = model_.catalog;
  subscriptions_.push_back(catalog.listed.subscribe(follow));
  // Mounted drives the catalog does not list count too.
  subscriptions_.push_back(catalog.mounted.subscribe(follow));
  subscriptions_.push_back(catalog.setupRequired.subscribe(follow));
  subscriptions_.push_back(catalog.mountAvailable.subscribe(follow));
  subscriptions_.push_back(catalog.extensionMessage.subscribe(follow));
  subscriptions_.push_back(model_.surfaces.busy.subscribe(follow));
  subscriptions_.push_back(model_.surfaces.error.subscribe(follow));
  // Fills the widgets at once, whether or not subscribing has already called back.
  apply();
}

SetupPresenter::Facts SetupView::facts() const {
  const ModelCatalog& catalog = model_.catalog;
  SetupPresenter::Facts facts{.mountAvailable = catalog.mountAvailable.get(),
                              .usesNativeHelpers = usesNativeHelpers_,
                              .extensionMessage = catalog.extensionMessage.get(),
                              .drives = {},
                              .busy = model_.surfaces.busy.get(),
                              .hasMountedDrive = !catalog.mounted.get().empty()};
  for (const ModelCatalog::DriveMount& entry : catalog.listed.get())
    facts.drives.push_back({entry.drive.id, entry.drive.name, entry.status});
  return facts;
}

std::vector<QLabel*> SetupView::driveLines() const {
  std::vector<QLabel*> lines;
  // The label is found by its object name, "text"; a line without such a child would give a null
  // pointer here.
  for (QWidget* line : lines_) lines.push_back(line->findChild<QLabel*>("text"));
  return lines;
}

void SetupView::apply() {
  // One snapshot serves the form, the texts and the button, so that they cannot disagree within a
  // pass.
  const SetupPresenter::Facts now = facts();
  const SetupPresenter::Form form = SetupPresenter::form(now);
  heading_->setText(QString::fromStdString(SetupPresenter::heading(now)));
  message_->setText(QString::fromStdString(SetupPresenter::message(now)));

  // The drive lines are few; they are made again at each change.
  ViewParts::retire(*drives_->layout(), lines_);
  for (const std::string& line : SetupPresenter::driveLines(now)) {
    lines_.push_back(
        ViewParts::symbolLine("externaldrive", QString::fromStdString(line), Theme::font(14)));
    drives_->layout()->addWidget(lines_.back());
  }
  drives_->setVisible(form == SetupPresenter::Form::drives);
  // Set even while the card is hidden, so its text is current when the form changes to show it.
  cardMessage_->setText(QString::fromStdString(now.extensionMessage));
  // A wrapped label asks for the height of its width only once it has one: give it now.
  cardMessage_->setMinimumHeight(cardMessage_->heightForWidth(kCardWidth - 2 * kCardPadding));
  card_->setVisible(form == SetupPresenter::Form::extensionInstructions);

  main_->setText(QString::fromStdString(SetupPresenter::mainTitle(now)));
  main_->setEnabled(SetupPresenter::mainEnabled(now));
  // A new title may need another width, so the layout is told to ask the button for its size
  // again.
  main_->updateGeometry();
  const std::optional<std::string>& error = model_.surfaces.error.get();
  error_->setText(QString::fromStdString(error.value_or("")));
  error_->setVisible(error.has_value());

  // Leaving setup by any road (the button, a sign-in, a mount found at start) ends the view.
  const bool required = model_.catalog.setupRequired.get();
  // Only the step from required to not required counts: true then false ends the view, false then
  // false does not, so a view opened when setup was not needed stays open.
  const bool ended = requiredSetup_ && !required;
  // Stored before finish_ runs, so that an apply() reached from within it does not see the same
  // step again.
  requiredSetup_ = required;
  if (ended && finish_) finish_();
}

void SetupView::pressMain() {
  const SetupPresenter::Facts now = facts();
  // Judged on facts taken at the press, not on the button's state from the last apply(): if the
  // model has become busy since, a mount is not started.
  if (!SetupPresenter::mainEnabled(now)) return;
  switch (SetupPresenter::mainAction(now)) {
    case SetupPresenter::MainAction::completeSetupAndFinish:
      model_.completeSetup();
      if (finish_) finish_();
      return;
    case SetupPresenter::MainAction::mountEveryDrive:
      // Runs over the copies in now, so a catalog that changes as mounts start does not disturb
      // the loop.
      for (const SetupPresenter::Drive& drive : now.drives)
        model_.mountDrive(drive.id, std::nullopt, false, false);
      return;
    case SetupPresenter::MainAction::checkAgain:
      refresh();
      return;
  }
}

// What the check changes in the model's values comes back to the view through the subscriptions.
void SetupView::refresh() { model_.run(model_.refreshMountReadiness()); }

// Runs at each show, so a view hidden and shown again checks anew.
void SetupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

}  // namespace varnex
