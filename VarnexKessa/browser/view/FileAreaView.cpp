/*
 * Paints the folder's entries and turns mouse events into selection, open, menu and drag-out
 * requests. Geometry is computed afresh from the current width and entry count whenever it is
 * needed; only a marquee keeps the frames it started with. A press records its point and cell, a
 * move past the threshold turns it into a drag-out or a marquee, and the release settles it as a
 * click or ends the band. Selection changes made with the pointer go through changeSelection,
 * which stores, repaints and reports them.
 */
#include "VarnexKessa/browser/view/FileAreaView.h"

#include <QContextMenuEvent>
#include <QLineF>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <utility>

#include "VarnexKessa/browser/view/ThemedMenu.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

FileAreaView::FileAreaView(FileAreaActions actions, PreviewSource previews, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      thumbnails_(std::move(previews), [this] { update(); }) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The height follows from the width through the column count, so the enclosing layout has to ask
  // heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFocusPolicy(Qt::NoFocus);
}

FileAreaView::~FileAreaView() {
  // A menu still open acts on this view: it goes first.
  delete menu_;
}

void FileAreaView::setEntries(std::vector<kessa::FileEntry> entries) {
  entries_ = std::move(entries);
  relayout();
}

void FileAreaView::setGrid(bool grid) {
  if (grid_ == grid) return;
  grid_ = grid;
  relayout();
}

void FileAreaView::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  relayout();
}

void FileAreaView::setPinnedOnly(bool pinnedOnly) {
  pinnedOnly_ = pinnedOnly;
  update();
}

// Unlike changeSelection, this does not report back, so a selection coming from the presenter
// causes no echo.
void FileAreaView::setSelection(const BrowserSelection& selection) {
  if (selection_ == selection) return;
  selection_ = selection;
  update();
}

void FileAreaView::setDraggingFiles(bool dragging) {
  draggingFiles_ = dragging;
  if (dragging && marquee_) {
    marquee_.reset();
    marqueeBaseline_.reset();
    update();
  }
}

void FileAreaView::relayout() {
  // The entry count, the layout mode or the loading flag can change the height, so the parent
  // layout must ask again besides the repaint.
  updateGeometry();
  update();
}

FileAreaLayout FileAreaView::layoutAt(double width) const {
  return FileAreaLayout(grid_, width, entries_.size(), painter_.textLine(), painter_.detailLine());
}

FileAreaLayout FileAreaView::layout() const { return layoutAt(width()); }

std::map<std::string, QRectF> FileAreaView::frames() const {
  const FileAreaLayout geometry = layout();
  std::map<std::string, QRectF> all;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    all.emplace(entries_[i].id(), geometry.frame(i));
  return all;
}

int FileAreaView::heightForWidth(int width) const {
  // The empty state has a fixed height. While a listing runs with no entries yet, the normal
  // layout applies: just the header in a list, nothing in a grid.
  const double content = entries_.empty() && !loading_ ? FileAreaLayout::kEmptyHeight
                                                       : layoutAt(width).contentHeight();
  return static_cast<int>(std::ceil(content + FileAreaLayout::kBottomGap));
}

QSize FileAreaView::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 600;
  return {width, heightForWidth(width)};
}

std::vector<std::string> FileAreaView::orderedIds() const {
  std::vector<std::string> ids;
  ids.reserve(entries_.size());
  for (const auto& entry : entries_) ids.push_back(entry.id());
  return ids;
}

void FileAreaView::changeSelection(BrowserSelection next) {
  if (next == selection_) return;
  // Stored before it is reported, so a setSelection with the same value from within the callback
  // returns early.
  selection_ = std::move(next);
  update();
  if (actions_.select) actions_.select(selection_);
}

void FileAreaView::paintEvent(QPaintEvent* event) {
  // No antialiasing but where a cell asks for it: its rounded shapes are drawn smooth by itself.
  QPainter painter(this);
  const Palette& theme = Theme::current();
  painter.fillRect(event->rect(), theme.panel);
  const FileAreaLayout geometry = layout();
  if (entries_.empty() && !loading_) {
    painter_.paintEmpty(painter, QRectF(0, 0, width(), FileAreaLayout::kEmptyHeight), pinnedOnly_);
  } else {
    if (!geometry.grid()) painter_.paintHeader(painter, geometry.header());
    const double ratio = devicePixelRatioF();
    // QRect::bottom() is the last pixel row inside the rectangle, hence the 1 to reach its lower
    // edge.
    const auto [first, last] =
        geometry.indicesBetween(event->rect().top(), event->rect().bottom() + 1);
    for (std::size_t i = first; i < last; ++i) {
      const kessa::FileEntry& entry = entries_[i];
      FileCellLook look;
      look.selected = selection_.ids.contains(entry.id());
      if (actions_.offlineCopy) look.offlineCopyCurrent = actions_.offlineCopy(entry);
      const QSizeF space = FileCellPainter::previewSpace(geometry.frame(i), geometry.grid());
      look.preview = thumbnails_.preview(entry, (space * ratio).toSize(), ratio);
      if (geometry.grid())
        painter_.paintTile(painter, geometry.frame(i), entry, look);
      else
        painter_.paintRow(painter, geometry.frame(i), entry, look);
    }
  }
  if (marquee_) {
    QColor fill = theme.ink, edge = theme.muted;
    fill.setAlphaF(0.07f);
    edge.setAlphaF(0.6f);
    painter.fillRect(*marquee_, fill);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(marquee_->adjusted(0, 0, -1, -1));
  }
  keepExposedPreviews(geometry);
}

void FileAreaView::keepExposedPreviews(const FileAreaLayout& geometry) {
  // Uses the visible region and not the paint event's rectangle, which may cover just a small
  // part: pruning by that would drop previews still on screen.
  const QRect shown = visibleRegion().boundingRect();
  std::set<std::string> exposed;
  if (!shown.isEmpty()) {
    const auto [first, last] = geometry.indicesBetween(shown.top(), shown.bottom() + 1);
    for (std::size_t i = first; i < last; ++i) exposed.insert(entries_[i].id());
  }
  thumbnails_.keepOnly(exposed);
}

void FileAreaView::hideEvent(QHideEvent* event) {
  thumbnails_.clear();
  QWidget::hideEvent(event);
}

void FileAreaView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressAt_ = event->position();
  pressCell_ = layout().indexAt(event->position());
  pressMoved_ = false;
}

void FileAreaView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF from = *pressAt_, to = event->position();
  // A move of (2, 3) is about 3.6 long and still counts as a click; (3, 3) is about 4.2 and starts
  // a drag.
  if (!pressMoved_ && QLineF(from, to).length() < kMarqueeThreshold) return;
  pressMoved_ = true;
  // A drag from a cell is a drag out: the selection when the cell is in it, else the cell alone.
  if (pressCell_ && !draggingFiles_ && *pressCell_ < entries_.size() && actions_.dragOut) {
    const std::string pressed = entries_[*pressCell_].id();
    std::vector<std::string> ids;
    if (selection_.ids.contains(pressed)) {
      ids.assign(selection_.ids.begin(), selection_.ids.end());
    } else {
      ids.push_back(pressed);
    }
    // The press is over before dragOut runs, since that call returns only when the drag has ended,
    // and moves after it must not start a second one.
    pressAt_.reset();
    pressCell_.reset();
    actions_.dragOut(ids);
    return;
  }
  if (draggingFiles_ || pressCell_) return;
  if (!marqueeBaseline_) {
    // The selection from before the band is kept apart, because selection_ itself changes as the
    // band moves. The frames are taken once here, so they stay those of the band's start even if
    // the entries change meanwhile.
    marqueeBaseline_ = selection_.ids;
    // The modifiers of this first change decide; pressing or releasing them later changes nothing.
    marqueeExtends_ = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    marqueeFrames_ = frames();
  }
  marquee_ = QRectF(from, to).normalized();
  BrowserSelection next = selection_;
  next.marquee(from, to, marqueeFrames_, *marqueeBaseline_, marqueeExtends_);
  changeSelection(std::move(next));
  update();
}

void FileAreaView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return QWidget::mouseReleaseEvent(event);
  if (!pressMoved_) {
    // The entries may have been replaced since the press, so the stored index is checked again;
    // one now out of range clears the selection like a click on the background.
    if (pressCell_ && *pressCell_ < entries_.size()) {
      BrowserSelection next = selection_;
      next.click(entries_[*pressCell_].id(), orderedIds(), event->modifiers() & Qt::ControlModifier,
                 event->modifiers() & Qt::ShiftModifier);
      changeSelection(std::move(next));
    } else {
      changeSelection({});
    }
  }
  pressAt_.reset();
  pressCell_.reset();
  if (marquee_ || marqueeBaseline_) {
    marquee_.reset();
    marqueeBaseline_.reset();
    marqueeFrames_.clear();
    update();
  }
}

void FileAreaView::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto index = layout().indexAt(event->position());
  if (event->button() != Qt::LeftButton || !index) return QWidget::mouseDoubleClickEvent(event);
  // A copy, because the callbacks below may replace entries_ and leave a reference dangling.
  const kessa::FileEntry entry = entries_[*index];
  changeSelection(BrowserSelection::of({entry.id()}));
  // The release that follows is not a click of its own.
  pressAt_.reset();
  if (actions_.open) actions_.open(entry);
}

void FileAreaView::contextMenuEvent(QContextMenuEvent* event) {
  const auto index = layout().indexAt(event->pos());
  if (!index) return;
  const kessa::FileEntry entry = entries_[*index];
  FileMenuState state = actions_.menuState ? actions_.menuState(entry) : FileMenuState{};
  state.entrySelected = selection_.ids.contains(entry.id());
  // Counts just the ids among the entries on show, so a selected id that is no longer listed does
  // not raise the number.
  state.selectedCount = 0;
  for (const auto& shown : entries_) state.selectedCount += selection_.ids.contains(shown.id());
  delete menu_;
  menu_ = new ThemedMenu(this);
  for (const FileMenuItem& item : FileMenuItems::of(entry, state)) {
    if (item.separatorBefore) menu_->addSeparator();
    QAction* action = menu_->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    // popup() returns at once and the item is chosen later, so the entry travels by value.
    connect(action, &QAction::triggered, this, [this, entry, chosen = item.action] {
      // Deleting from the menu of an unselected cell first makes that cell the whole selection,
      // and reports it, before the menu action goes out; the other items leave the selection as it
      // is here.
      if (chosen == FileMenuAction::deleteEntries && !selection_.ids.contains(entry.id()))
        changeSelection(BrowserSelection::of({entry.id()}));
      if (actions_.menu) actions_.menu(chosen, entry);
    });
  }
  menu_->popup(event->globalPos());
}

}  // namespace varnex
