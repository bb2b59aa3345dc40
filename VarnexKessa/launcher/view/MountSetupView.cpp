#include "VarnexKessa/launcher/view/MountSetupView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/launcher/view/ViewParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

MountSetupView::MountSetupView(KessaModel& model, bool helperTransport, std::function<void()> close,
                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      presenter_(model, helperTransport),
      close_(std::move(close)),
      message_(themedLabel(QString(), Theme::font(12), Theme::current().muted, true)),
      done_(new FlatButton("Done", false)),
      check_(new FlatButton("Check again", false)) {
  const Palette& colours = Theme::current();
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, colours.panel);
  setPalette(background);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(20);
  layout->addWidget(themedLabel(QString::fromUtf8(LinuxTexts::kConnectToFinder.onLinux.data(),
                                                  LinuxTexts::kConnectToFinder.onLinux.size()),
                                Theme::font(24, QFont::Medium), colours.ink, true));
  if (presenter_.showsExtensionElements()) {
    instruction_ =
        themedLabel(MountSetupPresenter::kInstruction, Theme::font(14), colours.muted, true);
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
