/*
 * Draws the import rows and answers clicks on them without a widget per row. Each request first
 * goes through rowAt() to find the job, then through frames(), which works out the rectangles of
 * the row's parts from top to bottom: paint() fills them, sizeHint() keeps only the total height,
 * and buttonRect() and editorEvent() search the button rectangles. A click therefore lands on what
 * was painted only while both are given the same row rectangle.
 */
#include "VarnexKessa/panels/view/ImportRowDelegate.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

constexpr int kIcon = 16;
constexpr int kGap = 12;
constexpr int kLineGap = 4;
constexpr int kSectionGap = 7;
constexpr int kButtonGap = 10;
constexpr int kBar = 6;

QFont nameFont() { return Theme::font(13); }
QFont smallFont() { return Theme::font(11); }

}  // namespace

ImportRowDelegate::ImportRowDelegate(Pressed pressed, QObject* parent)
    : QStyledItemDelegate(parent), pressed_(std::move(pressed)) {}

// Null for an invalid index, a model of another type or a row out of range, and the callers give
// up on it. The pointer leads into the list, so it must not be kept once the list may have
// changed.
const ImportJobList::Row* ImportRowDelegate::rowAt(const QModelIndex& index) {
  const auto* list = dynamic_cast<const ImportJobList*>(index.model());
  if (!list || index.row() < 0 || index.row() >= list->rowCount()) return nullptr;
  return &list->row(index.row());
}

ImportRowDelegate::Frames ImportRowDelegate::frames(const QRect& rowRect,
                                                    const ImportJobList::Row& row) const {
  Frames frames;
  const QFontMetrics name(nameFont());
  const QFontMetrics small(smallFont());
  // QRect::right() is the last pixel inside, so one more gives the edge itself: a row from 0, 360
  // wide, has right() 359 and its edge at 360.
  int right = rowRect.right() + 1;
  // Buttons from the trailing edge, so that they keep their order reading forward.
  for (auto button = row.buttons.rbegin(); button != row.buttons.rend(); ++button) {
    const int width = small.horizontalAdvance(ImportQueueTexts::label(*button)) + 12;
    const QRect frame(right - width, rowRect.top(), width, 24);
    // Laid out from last to first, so each goes in at the front to restore the order of
    // row.buttons.
    frames.buttons.insert(frames.buttons.begin(), {*button, frame});
    right -= width + kButtonGap;
  }
  const int textLeft = rowRect.left() + kIcon + kGap;
  // The loop has already taken off a gap of 10, so 4 more leaves 14 between text and buttons. The
  // lower bound keeps the width from going negative when the buttons use up a narrow row.
  const int textRight = std::max(textLeft, row.buttons.empty() ? rowRect.right() + 1 : right - 4);
  frames.icon = QRect(rowRect.left(), rowRect.top() + 2, kIcon, kIcon);
  frames.name = QRect(textLeft, rowRect.top(), textRight - textLeft, name.height());
  frames.status =
      QRect(textLeft, frames.name.bottom() + 1 + kLineGap, textRight - textLeft, small.height());
  int bottom = std::max(frames.status.bottom() + 1,
                        frames.buttons.empty() ? 0 : frames.buttons.front().second.bottom() + 1);
  // The bar and the error each push the bottom down only when present: from a bottom of 40, the
  // bar stands at 47 to 53 and the error starts at 60; without a bar it starts at 47.
  if (row.fraction) {
    frames.bar = QRect(rowRect.left(), bottom + kSectionGap, rowRect.width(), kBar);
    bottom = frames.bar.bottom() + 1;
  }
  if (row.error) {
    // Font, width and wrap flag must match the drawing in paint(), or the error is cut off or
    // leaves a gap. The height of 10000 just leaves room to wrap.
    const QRect wrapped = small.boundingRect(QRect(0, 0, rowRect.width(), 10000), Qt::TextWordWrap,
                                             QString::fromStdString(*row.error));
    frames.error = QRect(rowRect.left(), bottom + kSectionGap, rowRect.width(), wrapped.height());
    bottom = frames.error.bottom() + 1;
  }
  frames.height = bottom - rowRect.top();
  return frames;
}

void ImportRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const ImportJobList::Row* row = rowAt(index);
  if (!row) return;
  const Palette& colours = Theme::current();
  const Frames frames = this->frames(option.rect, *row);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  const char* symbol = row->icon == ImportJobList::Icon::failed     ? "exclamationmark.circle"
                       : row->icon == ImportJobList::Icon::complete ? "checkmark.circle"
                                                                    : "doc";
  const QColor tint = row->icon == ImportJobList::Icon::failed ? colours.danger : colours.muted;
  SymbolIcon::of(symbol, tint, kIcon).paint(painter, frames.icon);

  painter->setPen(colours.ink);
  painter->setFont(nameFont());
  const QString name =
      QFontMetrics(nameFont())
          .elidedText(QString::fromStdString(row->name), Qt::ElideMiddle, frames.name.width());
  painter->drawText(frames.name, Qt::AlignLeft | Qt::AlignVCenter, name);
  painter->setFont(smallFont());
  painter->setPen(colours.muted);
  painter->drawText(
      frames.status, Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetrics(smallFont())
          .elidedText(QString::fromStdString(row->status), Qt::ElideRight, frames.status.width()));
  // Uses the small font and muted pen still set from the status line.
  for (const auto& [button, frame] : frames.buttons)
    painter->drawText(frame, Qt::AlignCenter, ImportQueueTexts::label(button));

  if (row->fraction) {
    const double radius = kBar / 2.0;
    painter->setPen(Qt::NoPen);
    painter->setBrush(colours.line);
    painter->drawRoundedRect(QRectF(frames.bar), radius, radius);
    if (*row->fraction > 0) {
      QRectF filled(frames.bar);
      // Never narrower than the bar is high, so that the round ends keep their shape: 1 % of 360
      // would be 3.6 and is drawn as 6. A fraction of zero leaves the bare track.
      filled.setWidth(std::max<double>(kBar, filled.width() * *row->fraction));
      painter->setBrush(colours.ink);
      painter->drawRoundedRect(filled, radius, radius);
    }
  }
  if (row->error) {
    painter->setPen(row->errorDanger ? colours.danger : colours.muted);
    painter->drawText(frames.error, Qt::TextWordWrap, QString::fromStdString(*row->error));
  }
  painter->restore();
}

QSize ImportRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const ImportJobList::Row* row = rowAt(index);
  if (!row) return {};
  // A height of 0 will do, as frames() reads only the rectangle's left, top and width.
  return {rowWidth_, frames(QRect(0, 0, rowWidth_, 0), *row).height};
}

std::optional<QRect> ImportRowDelegate::buttonRect(const QRect& rowRect, const QModelIndex& index,
                                                   ImportQueueTexts::Button button) const {
  const ImportJobList::Row* row = rowAt(index);
  if (!row) return std::nullopt;
  // The loop binds to a member of the returned Frames, which keeps that temporary alive until the
  // loop ends.
  for (const auto& [shown, frame] : frames(rowRect, *row).buttons)
    if (shown == button) return frame;
  return std::nullopt;
}

bool ImportRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* click = static_cast<QMouseEvent*>(event);
  if (click->button() != Qt::LeftButton) return false;
  const ImportJobList::Row* row = rowAt(index);
  if (!row) return false;
  // The click's position and option.rect are both in the viewport's coordinates, so they compare
  // without mapping.
  for (const auto& [button, frame] : frames(option.rect, *row).buttons) {
    if (frame.contains(click->position().toPoint())) {
      // The row may be replaced by the call: hand on copies.
      const kessa::Uuid job = row->id;
      const ImportQueueTexts::Button pressed = button;
      // With no handler set, the click still counts as handled. After the call neither row nor its
      // contents may be read.
      if (pressed_) pressed_(job, pressed);
      return true;
    }
  }
  return false;
}

}  // namespace varnex
