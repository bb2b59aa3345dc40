/*
 * Shows a folder picker as a dialog and leaves the decisions to MoveSheetPresenter. The
 * constructor builds the widgets, wires clicks to presenter calls, subscribes to the presenter's
 * values and then calls apply(). From then on a click or key changes the presenter, a changed
 * value calls apply(), and apply() rereads the state it shows and writes it to the widgets. The
 * list's items stand in the order of the presenter's folders, which is how a clicked row finds its
 * folder again.
 */
#include "VarnexKessa/browser/view/MoveSheetView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// The location text's room: the row less the parent button, the spinner and the gaps.
constexpr int kLocationWidth = MoveSheetView::kWidth - 2 * 22 - 32 - 16 - 3 * 8;

constexpr int kRowHeight = 36;
constexpr int kRowPadding = 10;

// A folder row: the symbol and the name, 10 points in from the edges, and the muted chevron at
// the trailing edge.
class FolderRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The width stays what the base class measures; only the height is fixed, so rows are equally
  // high whatever the font.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
  }
  // Draws the row without calling the base class, so selection and focus leave no mark; only the
  // mouse being over the row does.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const Palette& colours = Theme::current();
    const QRect row = option.rect.adjusted(kRowPadding, 0, -kRowPadding, 0);
    // The hover fill takes option.rect, the full row, while the content below keeps to the inset
    // one.
    if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, colours.selected);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter, QRect(row.left(), row.center().y() - 8, 16, 16));
    painter->setPen(colours.ink);
    painter->setFont(option.font);
    // Leaves 16 + 10 for the symbol on the left and 12 + 10 for the chevron on the right. In a row
    // 380 wide, the inset leaves 360 and the text gets 360 - 26 - 22 = 312; a longer name ends in
    // an ellipsis.
    const QRect text = row.adjusted(16 + kRowPadding, 0, -(12 + kRowPadding), 0);
    painter->drawText(
        text, Qt::AlignVCenter | Qt::AlignLeft,
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->drawPixmap(row.right() - 12, row.center().y() - 6,
                        IconRegistry::pixmap("chevron.right", colours.muted, 12));
  }
};

}  // namespace

// Most widgets are created without a parent here; adding them to the layouts below gives them one,
// and with it an owner. The model enters no layout, so it gets the view as its parent directly.
MoveSheetView::MoveSheetView(MoveSheetPresenter& sheet, QWidget* parent)
    : SheetDialog(parent),
      sheet_(sheet),
      parent_(new IconButton(IconRegistry::icon("chevron.left", Theme::current().ink),
                             MoveSheetPresenter::kParentFolder)),
      location_(sheetText(QString(), Theme::font(13), Theme::current().ink)),
      spinner_(new BusySpinner),
      list_(new QListView),
      folders_(new QStandardItemModel(this)),
      empty_(sheetText(MoveSheetPresenter::kNoSubfolders, Theme::font(13), Theme::current().muted)),
      errorRow_(new QWidget),
      error_(sheetText(QString(), Theme::font(13), Theme::current().danger)),
      retry_(new FlatButton(MoveSheetPresenter::kRetry, false)),
      cancel_(new FlatButton(MoveSheetPresenter::kCancel, false)),
      move_(new FlatButton(MoveSheetPresenter::kMoveHere, true)) {
  const Palette& colours = Theme::current();
  setWindowTitle(QString::fromStdString(sheet.title()));
  auto* layout = sheetPanel(*this, kWidth, 16);
  layout->setContentsMargins(22, 22, 22, 22);
  QLabel* title = sheetText(QString::fromStdString(sheet.title()), Theme::font(18, QFont::DemiBold),
                            colours.ink);
  title->setWordWrap(false);
  layout->addWidget(title);

  auto* row = new QHBoxLayout;
  parent_->setAccessibleName(MoveSheetPresenter::kParentFolder);
  row->addWidget(parent_);
  location_->setWordWrap(false);
  row->addWidget(location_);
  row->addStretch();
  row->addWidget(spinner_);
  layout->addLayout(row);

  // The list and the empty text share the 250 points; the list's rows are the folders.
  auto* area = new QWidget;
  // A fixed height keeps the dialog from changing size when the list gives way to the empty text.
  area->setFixedHeight(kListHeight);
  // The order of adding sets the page numbers apply() uses: the list is page 0 and the empty text
  // page 1. Adding them the other way round would show the wrong one.
  auto* stack = new QStackedLayout(area);
  list_->setModel(folders_);
  // QStandardItem is editable by default; without this a double click would open an editor on the
  // folder's name.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view may measure one row and reuse the result, which fits because the delegate gives each
  // row the same height.
  list_->setUniformItemSizes(true);
  list_->setIconSize({16, 16});
  // The delegate draws with option.font, which the view fills from this font.
  list_->setFont(Theme::font(13));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setFrameShape(QFrame::NoFrame);
  // A view does not take ownership of its delegate, so the list is also made its parent and
  // deletes it.
  list_->setItemDelegate(new FolderRowDelegate(list_));
  list_->setMouseTracking(true);
  list_->setSpacing(1);
  list_->setStyleSheet(QString("QListView { background: %1; border-radius: 8px; padding: 2px; }")
                           .arg(colours.input.name()));
  stack->addWidget(list_);
  auto* emptyPage = new QWidget;
  ViewParts::fill(*emptyPage, colours.input);
  auto* emptyLayout = new QVBoxLayout(emptyPage);
  emptyLayout->setContentsMargins(24, 24, 24, 24);
  emptyLayout->addWidget(empty_, 0, Qt::AlignHCenter | Qt::AlignTop);
  emptyLayout->addStretch();
  stack->addWidget(emptyPage);
  layout->addWidget(area);

  auto* errors = new QHBoxLayout(errorRow_);
  errors->setContentsMargins(0, 0, 0, 0);
  // The text takes the spare width, and both parts align to the top, so "Retry" stays level with
  // the first line of a longer message.
  errors->addWidget(error_, 1, Qt::AlignTop);
  errors->addWidget(retry_, 0, Qt::AlignTop);
  layout->addWidget(errorRow_);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  buttons->addWidget(move_, 0, Qt::AlignVCenter);
  layout->addLayout(buttons);

  connect(parent_, &QAbstractButton::clicked, this, [this] { sheet_.goUp(); });
  connect(retry_, &QAbstractButton::clicked, this, [this] { sheet_.retry(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { sheet_.cancel(); });
  connect(move_, &QAbstractButton::clicked, this, [this] { sheet_.moveHere(); });
  // The row number is the position in the presenter's folders, because apply() adds one item for
  // each in order. The sign is tested before the cast, as a negative row would turn into a huge
  // index. With three folders, row 2 opens shown[2] and row 3 is ignored.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    const auto& shown = sheet_.folders.get();
    if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < shown.size()) {
      sheet_.openFolder(shown[static_cast<std::size_t>(index.row())]);
    }
  });
  // The generic parameter lets one lambda serve values of different types. The value passed is
  // ignored, since apply() reads from the presenter itself.
  const auto redraw = [this](const auto&) { apply(); };
  // The subscriptions are the last member declared, so they are destroyed before the other
  // members.
  subscriptions_.push_back(sheet_.path.subscribe(redraw));
  subscriptions_.push_back(sheet_.folders.subscribe(redraw));
  subscriptions_.push_back(sheet_.loading.subscribe(redraw));
  subscriptions_.push_back(sheet_.working.subscribe(redraw));
  subscriptions_.push_back(sheet_.error.subscribe(redraw));
  // Draws the first state; it has to come after the widgets, the stack's pages and the model are
  // in place.
  apply();
}

// Asks isHidden() rather than isVisible(), which would be false as long as the dialog itself is
// not on screen.
bool MoveSheetView::spinnerShown() const { return !spinner_->isHidden(); }

// Return, keypad Enter and Escape do not reach QDialog, whose own handling would press a default
// button or reject the dialog. The presenter decides instead, and other keys go on as usual.
void MoveSheetView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      sheet_.moveHere();  // nothing while "Move here" is disabled
      return;
    case Qt::Key_Escape:
      sheet_.cancel();  // nothing while moving
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// Redraws everything from the presenter, whichever value changed, so it can be called at any time
// and repeatedly.
void MoveSheetView::apply() {
  const Palette& colours = Theme::current();
  // The room for the text is 440 - 44 - 32 - 16 - 24 = 324; a longer location loses its beginning,
  // and the tooltip holds it whole.
  const QString location = QString::fromStdString(sheet_.location());
  // Kept to its end: the folder reached matters more than where the path began.
  location_->setText(location_->fontMetrics().elidedText(location, Qt::ElideLeft, kLocationWidth));
  location_->setToolTip(location);
  spinner_->setVisible(sheet_.loading.get());
  parent_->setEnabled(sheet_.canGoUp());

  // The rows are made anew on each call, even when only the error or the loading flag changed. A
  // model index or item pointer kept from before is therefore no longer valid afterwards.
  folders_->clear();
  const QIcon folder = IconRegistry::icon("folder", colours.ink);
  for (const kessa::FileEntry& entry : sheet_.folders.get()) {
    auto* item = new QStandardItem(folder, QString::fromStdString(entry.name()));
    item->setToolTip(QString::fromStdString(entry.path));
    // The model takes ownership of the item, and the next clear() deletes it.
    folders_->appendRow(item);
  }
  list_->setEnabled(sheet_.canOpenFolders());
  // The list's parent is the area widget, whose layout is the stack from the constructor; the cast
  // holds only while the list sits directly in that stack.
  static_cast<QStackedLayout*>(list_->parentWidget()->layout())
      ->setCurrentIndex(sheet_.showsNoSubfolders() ? 1 : 0);

  // Without a failure the text becomes empty and the row is hidden, so that it takes no room in
  // the layout.
  const std::optional<std::string>& failure = sheet_.error.get();
  error_->setText(QString::fromStdString(failure.value_or("")));
  errorRow_->setVisible(failure.has_value());
  retry_->setEnabled(sheet_.canRetry());
  cancel_->setEnabled(sheet_.canCancel());
  move_->setText(sheet_.moveLabel());
  move_->setEnabled(sheet_.canMove());
}

}  // namespace varnex
