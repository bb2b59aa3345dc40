/*
 * Lays out the reminder card and ties it to its presenter: clicks go to the presenter, and its
 * change callback copies the new state into the widgets. The widgets must exist before the
 * presenter, because the callback writes to them.
 */
#include "VarnexKessa/updates/view/UpdateReminderView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

// The card's frame: a 1 px line-coloured border inside its bounds, radius 10.
class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::current().line, 1));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the half-pixel inset keeps it whole: in a card 200 wide
    // the path runs from 0.5 to 199.5 and the 1 px line covers 0 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

UpdateReminderView::UpdateReminderView(AppUpdates& updates, MainExecutor& executor,
                                       const kessa::Clock& clock, QWidget* parent)
    : QWidget(parent),
      card_(new Card),
      detail_(TextLabel::make(11, QFont::Normal, Theme::current().muted)),
      update_(new FlatButton(UpdateReminderPresenter::kUpdate, false)),
      remindLater_(new QuietButton(UpdateReminderPresenter::kRemindLater)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 8);
  outer->addWidget(card_);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  column->addWidget(
      TextLabel::make(12, QFont::Medium, Theme::current().ink, UpdateReminderPresenter::kTitle));
  column->addWidget(detail_);
  column->addWidget(update_, 0, Qt::AlignLeft);
  remindLater_->setFont(Theme::font(11));
  remindLater_->setTextColour(Theme::current().muted);
  column->addWidget(remindLater_, 0, Qt::AlignLeft);

  // The presenter can call back from inside its own constructor, while presenter_ is still null.
  // apply() ignores that call, and the one at the end of this constructor shows the first state,
  // which also hides the card when nothing is offered.
  presenter_ =
      std::make_unique<UpdateReminderPresenter>(updates, executor, clock, [this] { apply(); });
  connect(update_, &QAbstractButton::clicked, this, [this] { presenter_->update(); });
  connect(remindLater_, &QAbstractButton::clicked, this, [this] { presenter_->remindLater(); });
  apply();
}

// presenter_ goes before the QWidget base deletes the child widgets, so no callback reaches a
// deleted label.
UpdateReminderView::~UpdateReminderView() = default;

void UpdateReminderView::apply() {
  if (!presenter_) return;
  const UpdateReminderPresenter::State& state = presenter_->state();
  detail_->setText(QString::fromStdString(state.detail));
  update_->setEnabled(state.updateEnabled);
  setVisible(state.visible);
}

}  // namespace varnex
