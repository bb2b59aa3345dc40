/*
 * Builds the mount setup sheet and keeps its message label in step with the presenter. The
 * constructor fills the label, subscribes to the catalog's extension message and only then runs
 * the presenter's first task, so a message changed by that task reaches the label.
 */
#include "VarnexKessa/launcher/view/MountSetupView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {
namespace {

// The sheet's texts wrap at its fixed width.
QLabel* wrapping(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The close argument is moved from here, so the body must use close_. The labels and buttons start
// without a parent and belong to the sheet once its layout takes them.
MountSetupView::MountSetupView(KessaModel& model, bool helperTransport, std::function<void()> close,
                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      presenter_(model, helperTransport),
      close_(std::move(close)),
      message_(wrapping(ViewParts::label(QString(), Theme::font(12), Theme::current().muted))),
      done_(new FlatButton("Done", false)),
      check_(new FlatButton("Check again", false)) {
  const Palette& colours = Theme::current();
  setFixedWidth(kWidth);
  // A child widget does not paint its Window colour by itself; without this the panel colour set
  // below would not show.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, colours.panel);
  setPalette(background);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(20);
  layout->addWidget(
      wrapping(ViewParts::label(QString::fromUtf8(LinuxTexts::kConnectToFinder.onLinux.data(),
                                                  LinuxTexts::kConnectToFinder.onLinux.size()),
                                Theme::font(24, QFont::Medium), colours.ink)));
  // When this is false, instruction_ stays null and extensionElements() returns null.
  if (presenter_.showsExtensionElements()) {
    instruction_ = wrapping(
        ViewParts::label(MountSetupPresenter::kInstruction, Theme::font(14), colours.muted));
    layout->addWidget(instruction_);
  }
  layout->addWidget(message_);
  auto* row = new QHBoxLayout;
  row->addWidget(done_);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addWidget(check_, 0, Qt::AlignLeft);

  const auto apply = [this] { message_->setText(QString::fromStdString(presenter_.message())); };
  apply();
  // The handler ignores the value it is given and asks the presenter again, so the first text and
  // later ones come from the same place.
  subscriptions_.push_back(
      model_.catalog.extensionMessage.subscribe([apply](const auto&) { apply(); }));
  connect(done_, &FlatButton::clicked, this, [this] {
    if (close_) close_();
  });
  connect(check_, &FlatButton::clicked, this,
          [this] { model_.run(presenter_.checkAgain(close_)); });
  model_.run(presenter_.shown());
}

}  // namespace varnex
