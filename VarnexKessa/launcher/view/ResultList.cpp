/*
 * Lays out, paints and hit-tests the launcher's rows from one piece of geometry: rowRect() turns
 * an index into a viewport rectangle using the scroll bar's value, and painting, clicks and the
 * ellipsis button start from it. Rows and selection are read from the launcher each time, while
 * the scroll range is stored in the bar, so refresh() has to run after a change to bring the range
 * up to date. Clicks and chosen actions go on to the presenter.
 */
#include "VarnexKessa/launcher/view/ResultList.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

ResultList::ResultList(LauncherPresenter& launcher, LauncherViewPresenter& presenter,
                       QWidget* parent)
    : QAbstractScrollArea(parent), launcher_(launcher), presenter_(presenter) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The viewport would otherwise fill itself with its base colour and hide what lies behind the
  // list.
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  verticalScrollBar()->setSingleStep(kRowStep);
}

// The last row has no gap after it, so one gap is taken off: three rows need 24 + 147 - 2 = 169.
// No rows gives 0, not the 22 the formula would yield.
int ResultList::contentHeight() const {
  const int count = static_cast<int>(launcher_.results.get().size());
  return count == 0 ? 0 : 2 * kPadding + count * kRowStep - (kRowStep - kRowHeight);
}

void ResultList::refresh() {
  QScrollBar* bar = verticalScrollBar();
  // The range must be set before scrolling to the selection, because the bar clamps its value to
  // it. Ten rows are 512 high, so a viewport of 300 gives a range of 0 to 212.
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  bar->setPageStep(viewport()->height());
  scrollToSelection();
  viewport()->update();
}

void ResultList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  refresh();
}

// The result may lie above or below the visible area, and the index is not checked. Row 2 starts
// at 110 unscrolled and at 61 when scrolled by 49.
QRect ResultList::rowRect(int index) const {
  return QRect(kPadding, kPadding + index * kRowStep - verticalScrollBar()->value(),
               viewport()->width() - 2 * kPadding, kRowHeight);
}

QRect ResultList::ellipsisRect(int index) const {
  const QRect row = rowRect(index);
  return QRect(row.right() - 10 - 32, row.top() + (kRowHeight - 32) / 2, 32, 32);
}

// Padding and the gaps between rows belong to no row: unscrolled, y 12 to 58 is row 0, 59 and 60
// give -1, and 61 starts row 1.
int ResultList::rowAt(QPoint point) const {
  const int count = static_cast<int>(launcher_.results.get().size());
  for (int index = 0; index < count; ++index)
    if (rowRect(index).contains(point)) return index;
  return -1;
}

void ResultList::scrollToSelection() {
  const int index = launcher_.selection.get();
  if (index < 0 || index >= static_cast<int>(launcher_.results.get().size())) return;
  // The least scrolling that shows the whole row.
  const int top = kPadding + index * kRowStep;
  // Padding counts on both sides, so the first and last rows scroll right to the ends. With row 5
  // of six in a viewport of 200, bottom is 12 + 245 + 47 + 12 = 316 and the bar moves from 0 to
  // 116, its maximum.
  const int bottom = top + kRowHeight + kPadding;
  QScrollBar* bar = verticalScrollBar();
  if (top - kPadding < bar->value()) bar->setValue(top - kPadding);
  if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
}

void ResultList::paintEvent(QPaintEvent*) {
  const Palette& colours = Theme::current();
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& rows = launcher_.results.get();
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const QRect row = rowRect(index);
    if (row.bottom() < 0 || row.top() > viewport()->height()) continue;
    const SearchResult& result = rows[static_cast<std::size_t>(index)];
    const bool selected = index == launcher_.selection.get();
    if (selected) {
      QPainterPath shape;
      shape.addRoundedRect(row, 7, 7);
      painter.fillPath(shape, colours.selected);
    }
    const QRect icon(row.left() + 10, row.top() + (kRowHeight - 28) / 2, 28, 28);
    SymbolIcon::of(result.symbol(), colours.ink, 22).paint(&painter, icon);

    const QString trailing = QString::fromStdString(presenter_.trailingText(result));
    painter.setFont(Theme::font(11));
    // The metrics follow the painter's current font, so the font has to be set before measuring.
    const int trailingWidth = painter.fontMetrics().horizontalAdvance(trailing);
    const QRect ellipsis = ellipsisRect(index);
    const QRect trailingRect(ellipsis.left() - 10 - trailingWidth, row.top(), trailingWidth,
                             kRowHeight);
    painter.setPen(colours.muted);
    painter.drawText(trailingRect, Qt::AlignVCenter | Qt::AlignLeft, trailing);

    const int textLeft = icon.right() + 11;
    // The title gets what the icon and the trailing text leave. In a viewport of 400 with trailing
    // text 50 wide, text starts at 60, the trailing text at 285, and 213 remain; a very narrow
    // list gives 0, not a negative width.
    const int textWidth = std::max(0, trailingRect.left() - 12 - textLeft);
    const bool subtitled = !result.subtitle.empty();
    painter.setFont(Theme::font(13));
    painter.setPen(colours.ink);
    const QString title = painter.fontMetrics().elidedText(QString::fromStdString(result.title),
                                                           Qt::ElideRight, textWidth);
    // With a subtitle, the title takes 18 from offset 7 and the subtitle 14 from offset 28; alone,
    // the title is centred in the full row height.
    const int titleTop = subtitled ? row.top() + 7 : row.top();
    painter.drawText(QRect(textLeft, titleTop, textWidth, subtitled ? 18 : kRowHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
    if (subtitled) {
      painter.setFont(Theme::font(10));
      painter.setPen(colours.muted);
      const QString subtitle = painter.fontMetrics().elidedText(
          QString::fromStdString(result.subtitle), Qt::ElideMiddle, textWidth);
      painter.drawText(QRect(textLeft, titleTop + 21, textWidth, 14),
                       Qt::AlignVCenter | Qt::AlignLeft, subtitle);
    }
    if (!presenter_.actions(result).empty()) {
      painter.setOpacity(selected ? 1.0 : 0.5);
      SymbolIcon::of("ellipsis", colours.ink, 16).paint(&painter, ellipsis.adjusted(8, 8, -8, -8));
      // Opacity stays set on the painter, so without this reset the next row would be drawn faded.
      painter.setOpacity(1.0);
    }
  }
}

void ResultList::mousePressEvent(QMouseEvent* event) {
  const int index = rowAt(event->position().toPoint());
  if (index < 0 || event->button() != Qt::LeftButton) return;
  // Returning after the menu keeps a press on the ellipsis from also performing the row.
  if (ellipsisRect(index).contains(event->position().toPoint())) {
    showActions(index, event->globalPosition().toPoint());
    return;
  }
  presenter_.click(index);
}

void ResultList::contextMenuEvent(QContextMenuEvent* event) {
  const int index = rowAt(event->pos());
  if (index >= 0) showActions(index, event->globalPos());
}

void ResultList::showActions(int index, QPoint global) {
  // A copy: performing an action may replace the rows.
  const SearchResult row = launcher_.results.get()[static_cast<std::size_t>(index)];
  const std::vector<RowActionItem> items = presenter_.actions(row);
  if (items.empty()) return;
  QMenu menu(this);
  for (const RowActionItem& item : items) {
    if (item.action == RowAction::separator) {
      menu.addSeparator();
      continue;
    }
    menu.addAction(QString::fromStdString(item.title),
                   [this, action = item.action, row] { presenter_.perform(action, row); });
  }
  // This blocks in its own event loop until the menu closes, and the rows may change meanwhile;
  // the actions therefore hold the copied row, not its index.
  menu.exec(global);
}

}  // namespace varnex
