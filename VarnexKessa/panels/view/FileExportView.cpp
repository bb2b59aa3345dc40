/*
 * Draws a running export, or the message left by it, as one of two cards. The constructor builds
 * both cards once with their widgets, and apply() then only fills, shows and hides them from the
 * presenter's state. The Cancel and dismiss clicks go to the presenter and change no widget here;
 * what they lead to is drawn when the presenter's callback runs apply() again. The widgets must
 * exist before the presenter, because that callback writes to them.
 */
#include "VarnexKessa/panels/view/FileExportView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/panels/view/ElidedLabel.h"
#include "VarnexKessa/panels/view/PanelCard.h"
#include "VarnexKessa/panels/view/ProgressLine.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

constexpr double kRadius = 14;
constexpr int kMargin = 16;

QLabel* smallLine(const QString& text = {}) {
  return TextLabel::make(11, QFont::Normal, Theme::current().muted, text);
}

}  // namespace

// The widgets are made without a parent: the layouts below hand each one to this view or its card,
// which then deletes it with its other children.
FileExportView::FileExportView(KessaModel& model, QWidget* parent)
    : QWidget(parent),
      progress_(new PanelCard(kRadius)),
      title_(new ElidedLabel),
      cancel_(new FlatButton(ExportStripPresenter::kCancel, false)),
      preparing_(new QWidget),
      bar_(new ProgressLine),
      bytes_(smallLine()),
      finishing_(smallLine()),
      messageCard_(new PanelCard(kRadius)),
      message_(TextLabel::make(13, QFont::Normal, Theme::current().ink)),
      dismiss_(new IconButton(SymbolIcon::of("xmark", Theme::current().ink),
                              ExportStripPresenter::kDismiss)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(progress_);
  outer->addWidget(messageCard_);

  auto* column = new QVBoxLayout(progress_);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  title_->setFont(Theme::font(13));
  // The stretch gives the title the spare width, so a long title is elided and the button keeps
  // its size.
  titleRow->addWidget(title_, 1);
  titleRow->addWidget(cancel_);
  column->addLayout(titleRow);
  auto* preparingRow = new QHBoxLayout(preparing_);
  preparingRow->setContentsMargins(0, 0, 0, 0);
  preparingRow->addWidget(new BusySpinner);
  preparingRow->addWidget(smallLine(ExportStripPresenter::kPreparing), 1);
  column->addWidget(preparing_);
  column->addWidget(bar_);
  column->addWidget(bytes_);
  column->addWidget(finishing_);

  auto* messageRow = new QHBoxLayout(messageCard_);
  messageRow->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  messageRow->setSpacing(12);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageRow->addWidget(message_, 1, Qt::AlignTop);
  messageRow->addWidget(dismiss_, 0, Qt::AlignTop);

  presenter_ = std::make_unique<ExportStripPresenter>(model, [this] { apply(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { presenter_->cancel(); });
  connect(dismiss_, &QAbstractButton::clicked, this, [this] { presenter_->dismiss(); });
  apply();
}

// presenter_ is a member, so it is destroyed before the QWidget base deletes the child widgets its
// callback writes to.
FileExportView::~FileExportView() = default;

QWidget& FileExportView::progressCard() const { return *progress_; }

QWidget& FileExportView::messageCard() const { return *messageCard_; }

void FileExportView::apply() {
  // presenter_ stays null until make_unique has returned, so a callback from within the
  // presenter's constructor ends here. The apply() at the end of the view's constructor makes up
  // for it.
  if (!presenter_) return;
  const ExportStripPresenter::State& state = presenter_->state();
  using Card = ExportStripPresenter::Card;
  progress_->setVisible(state.card == Card::progress);
  messageCard_->setVisible(state.card == Card::message);
  // Hides the view itself too, not just its cards, so that a layout around it gives its place
  // away.
  setVisible(state.card != Card::none);
  title_->setFullText(QString::fromStdString(state.title));
  // The preparing row and the bar with its byte line exclude each other; the finishing line
  // depends on its own text alone and can stand under either.
  preparing_->setVisible(state.preparing);
  bar_->setVisible(!state.preparing);
  bar_->setFraction(state.fraction);
  bytes_->setVisible(!state.preparing);
  bytes_->setText(QString::fromStdString(state.bytes));
  finishing_->setVisible(!state.finishing.empty());
  finishing_->setText(QString::fromStdString(state.finishing));
  message_->setText(QString::fromStdString(state.message));
}

}  // namespace varnex
