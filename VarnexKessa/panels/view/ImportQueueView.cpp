/*
 * Builds the import panel once, then keeps it in step with its presenter. Clicks on the header, on
 * the bar's buttons and on a row's painted buttons go to the presenter; its change callback runs
 * apply(), which sets widths, texts and visibility and ends in fitList(), where the rows are
 * measured through the delegate and the list gets its height. The list reads the presenter's own
 * model, so the presenter has to exist before the list is wired, and the list has to let go of it
 * first at the end.
 */
#include "VarnexKessa/panels/view/ImportQueueView.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "VarnexKessa/panels/view/ImportRowDelegate.h"
#include "VarnexKessa/panels/view/PanelCard.h"
#include "VarnexKessa/panels/view/PanelHeader.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

constexpr int kInset = 18;
constexpr int kRowGap = 18;

QuietButton* quiet(const char* text) {
  auto* button = new QuietButton(text);
  button->setFont(Theme::font(11));
  button->setTextColour(Theme::current().muted);
  return button;
}

}  // namespace

// Members initialise in the header's order, so card_ must stay declared before column_, the layout
// installed on it. The other widgets start without a parent and get one from the layout that takes
// them in.
ImportQueueView::ImportQueueView(KessaModel& model, QWidget* parent, ImportQueueTexts::Where where,
                                 std::optional<ImportQueuePresenter::Queue> queue)
    : QWidget(parent),
      card_(new PanelCard(18)),
      column_(new QVBoxLayout(card_)),
      header_(new PanelHeader(26, true)),
      actions_(new QWidget),
      clearFinished_(quiet(ImportQueuePresenter::kClearFinished)),
      cancelAll_(quiet(ImportQueuePresenter::kCancelAll)),
      list_(new QListView) {
  auto* outer = new QVBoxLayout(this);
  // Room for the shadow below the card.
  outer->setContentsMargins(0, 0, 0, 3);
  outer->addWidget(card_);
  auto* shadow = new QGraphicsDropShadowEffect(card_);
  shadow->setColor(QColor(0, 0, 0, 13));
  shadow->setBlurRadius(4);
  shadow->setOffset(0, 2);
  card_->setGraphicsEffect(shadow);

  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);
  column_->addWidget(header_);
  auto* bar = new QHBoxLayout(actions_);
  bar->setContentsMargins(12, 0, 12, 0);
  bar->addWidget(clearFinished_);
  bar->addStretch(1);
  bar->addWidget(cancelAll_);
  column_->addWidget(actions_);
  // The rows' own gap stands at their sides too: the holder makes up the rest of the inset.
  auto* holder = new QWidget;
  auto* rows = new QVBoxLayout(holder);
  rows->setContentsMargins(kInset - kRowGap / 2, 0, kInset - kRowGap / 2, 0);
  rows->addWidget(list_);
  column_->addWidget(holder);

  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setUniformItemSizes(false);
  list_->setResizeMode(QListView::Adjust);
  list_->setSpacing(kRowGap / 2);
  list_->viewport()->setAutoFillBackground(false);
  list_->setStyleSheet("QListView { background: transparent; }");

  presenter_ = std::make_unique<ImportQueuePresenter>(
      model, [this] { apply(); }, std::move(where), std::move(queue));
  delegate_ = new ImportRowDelegate(
      [this](const kessa::Uuid& job, ImportQueueTexts::Button button) {
        presenter_->press(job, button);
      },
      list_);
  list_->setItemDelegate(delegate_);
  list_->setModel(&presenter_->jobs());
  connect(header_, &QAbstractButton::clicked, this, [this] { presenter_->toggle(); });
  connect(clearFinished_, &QAbstractButton::clicked, this, [this] { presenter_->clearFinished(); });
  connect(cancelAll_, &QAbstractButton::clicked, this, [this] { presenter_->cancelAll(); });
  apply();
}

// Members are destroyed before the base class deletes the child widgets, so list_ outlives
// presenter_.
ImportQueueView::~ImportQueueView() {
  // The list lets go of the presenter's model before the presenter goes.
  list_->setModel(nullptr);
}

void ImportQueueView::apply() {
  // A callback made from within the presenter's constructor finds presenter_ still null; the
  // closing apply() of this view's constructor shows the state instead.
  if (!presenter_) return;
  const ImportQueuePresenter::State& state = presenter_->state();
  setVisible(state.visible);
  const int width =
      state.expanded ? ImportQueuePresenter::kExpandedWidth : ImportQueuePresenter::kCollapsedWidth;
  setFixedWidth(width);
  header_->setSymbol("arrow.up.circle");
  header_->setTitle(QString::fromStdString(state.title));
  header_->setContentsMargins(kInset, kInset, kInset, state.expanded ? 0 : kInset);
  // Needs the margins set above, since setDetail() subtracts them to count its lines: a width of
  // 235 leaves 235 - 36 - 26 - 24 - 16 = 133 for the text.
  header_->setDetail(QString::fromStdString(state.detail), width);
  header_->setExpanded(state.expanded);
  header_->setAccessibleName(QString::fromStdString(state.headerName));
  actions_->setVisible(state.expanded);
  clearFinished_->setVisible(state.clearFinished);
  cancelAll_->setVisible(state.cancelAll);
  // The parent is the holder: left visible, it would still cost the column its spacing of 14.
  list_->parentWidget()->setVisible(state.expanded);
  column_->setContentsMargins(0, 0, 0, state.expanded ? kInset - kRowGap / 2 : 0);
  fitList();
}

void ImportQueueView::fitList() {
  // Room is kept for the scroll bar, which shows once the rows outgrow the list.
  const int inner = width() - 2 * kInset - list_->verticalScrollBar()->sizeHint().width();
  // sizeHint() wraps errors at this width, so it is set before the heights are summed. With a
  // scroll bar 14 wide, 410 - 36 - 14 gives rows of 360.
  delegate_->setRowWidth(std::max(inner, 100));
  int height = kRowGap / 2;
  const ImportJobList& jobs = presenter_->jobs();
  // Two rows of 60 make 9 + 78 + 78 = 165; four make 321, which a bounded list cuts to its limit.
  for (int row = 0; row < jobs.rowCount(); ++row)
    height += delegate_->sizeHint({}, jobs.index(row)).height() + kRowGap;
  list_->setFixedHeight(bounded_ ? std::min(height, ImportQueuePresenter::kListHeight) : height);
  list_->setVerticalScrollBarPolicy(bounded_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // setRowWidth() only stores a number, so the list is told here to ask for the sizes again.
  list_->doItemsLayout();
}

void ImportQueueView::setListBounded(bool bounded) {
  if (bounded_ == bounded) return;
  bounded_ = bounded;
  if (presenter_) fitList();
}

}  // namespace varnex
