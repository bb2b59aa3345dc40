/*
 * Draws the state of uploads and waiting changes as a card with a clickable header, a list of rows
 * and a review button. The card, header and button are built once, whereas the rows are thrown
 * away and made anew from the presenter's state at each apply(). Clicks on the header and the
 * button go to the presenter, and the view redraws when the presenter's callback runs. A row keeps
 * no link to the upload or change it was made from, so fresh progress appears only through new
 * rows.
 */
#include "VarnexKessa/panels/view/FileSyncView.h"

#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

#include "VarnexKessa/panels/view/ElidedLabel.h"
#include "VarnexKessa/panels/view/PanelCard.h"
#include "VarnexKessa/panels/view/PanelHeader.h"
#include "VarnexKessa/panels/view/ProgressLine.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {
namespace {

// A row's status line, Inter 11, muted or in the danger colour; shortened after a whole word.
ElidedLabel* statusLine(const std::string& text, bool danger) {
  // The label starts without a parent; the row's layout adopts it when it is added.
  auto* line = new ElidedLabel(nullptr, ElidedLabel::Ending::words);
  line->setObjectName("status");
  line->setFont(Theme::font(11));
  QPalette colours = line->palette();
  // WindowText is the palette role a QLabel draws its text with. The palette is a copy of the
  // line's own, so no other label changes colour.
  colours.setColor(QPalette::WindowText, danger ? Theme::current().danger : Theme::current().muted);
  line->setPalette(colours);
  line->setFullText(QString::fromStdString(text));
  return line;
}

QWidget* uploadRow(const FileSyncPresenter::Upload& upload) {
  auto* row = new QWidget;
  row->setObjectName("upload");
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* name = new ElidedLabel;
  name->setFont(Theme::font(12));
  name->setFullText(QString::fromStdString(upload.name));
  column->addWidget(name);
  column->addWidget(statusLine(upload.detail, upload.failed));
  // The spinner wins when both flags are set, so an upload without a usable fraction shows no bar.
  // With neither flag the row is just its name and status line.
  if (upload.spinner) {
    column->addWidget(new BusySpinner);
  } else if (upload.active) {
    auto* bar = new ProgressLine;
    bar->setFraction(upload.fraction);
    column->addWidget(bar);
  }
  return row;
}

// Has neither bar nor spinner, and its status line is muted, never in the danger colour.
QWidget* waitingRow(const FileSyncPresenter::Waiting& waiting) {
  auto* row = new QWidget;
  row->setObjectName("waiting");
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* name = new ElidedLabel;
  name->setFont(Theme::font(12));
  name->setFullText(QString::fromStdString(waiting.name));
  column->addWidget(name);
  column->addWidget(statusLine(waiting.line, false));
  return row;
}

}  // namespace

FileSyncView::FileSyncView(KessaModel& model, QWidget* parent)
    : QWidget(parent),
      card_(new PanelCard(16)),
      header_(new PanelHeader(16, false)),
      list_(new QVBoxLayout),
      review_(new FlatButton(FileSyncPresenter::kReview, false)) {
  auto* outer = new QVBoxLayout(this);
  // Room for the shadow below the card.
  outer->setContentsMargins(0, 0, 0, 4);
  outer->addWidget(card_);
  auto* shadow = new QGraphicsDropShadowEffect(card_);
  shadow->setColor(QColor(0, 0, 0, 15));
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 3);
  // The card takes ownership of the effect; a widget holds one graphics effect at a time, so
  // setting another would delete this one.
  card_->setGraphicsEffect(shadow);

  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  header_->setMinimumHeight(30);
  column->addWidget(header_);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(10);
  // list_ is a layout of its own inside the column, so rows can come and go between the header and
  // the review button without disturbing either.
  column->addLayout(list_);
  column->addWidget(review_, 0, Qt::AlignLeft);

  // Made after the widgets, since its callback fills them.
  presenter_ = std::make_unique<FileSyncPresenter>(model, [this] { apply(); });
  connect(header_, &QAbstractButton::clicked, this, [this] { presenter_->toggle(); });
  connect(review_, &QAbstractButton::clicked, this, [this] { presenter_->review(); });
  apply();
}

FileSyncView::~FileSyncView() = default;

void FileSyncView::apply() {
  // A callback that arrives while the presenter is still being constructed finds presenter_ null
  // and is skipped; the constructor's last line draws the state instead.
  if (!presenter_) return;
  const FileSyncPresenter::State& state = presenter_->state();
  setVisible(state.visible);
  const bool attention = state.icon == FileSyncPresenter::kAttentionIcon;
  header_->setSymbol(state.icon, attention);
  header_->setTitle(QString::fromStdString(state.title));
  header_->setExpanded(state.expanded);
  header_->setAccessibleName(QString::fromStdString(state.title));
  // The loops below append to rows_ and then add all of it to list_, so the old rows have to be
  // out of both by then.
  ViewParts::retire(*list_, rows_);
  for (const FileSyncPresenter::Upload& upload : state.uploads) rows_.push_back(uploadRow(upload));
  for (const FileSyncPresenter::Waiting& waiting : state.waiting)
    rows_.push_back(waitingRow(waiting));
  // rows_ holds the uploads before the waiting changes, and this loop carries that order into the
  // layout.
  for (QWidget* row : rows_) list_->addWidget(row);
  review_->setVisible(state.review);
}

}  // namespace varnex
