#include "VarnexKessa/browser/view/FileCellPainter.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <string>

#include "VarnexKessa/browser/view/FileAreaLayout.h"
#include "VarnexKessa/browser/view/FileSymbol.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/ByteCountText.h"
#include "VarnexKessa/shell/DateText.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

void roundedFill(QPainter& painter, const QRectF& box, double radius, const QColor& fill) {
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill);
}

}  // namespace

FileCellPainter::FileCellPainter() : text_(Theme::font(13)), detail_(Theme::font(11)) {}

double FileCellPainter::textLine() const { return QFontMetricsF(text_).height(); }
double FileCellPainter::detailLine() const { return QFontMetricsF(detail_).height(); }

QSizeF FileCellPainter::previewSpace(const QRectF& frame, bool grid) {
  if (grid)
    return {frame.width() - 2 * FileAreaLayout::kTilePadding - 8,
            FileAreaLayout::kThumbnailHeight - 8};
  return {FileAreaLayout::kRowThumbnail - 2, FileAreaLayout::kRowThumbnail - 2};
}

const char* FileCellPainter::badgeSymbol(bool current) {
  return current ? "checkmark.circle.fill" : "arrow.triangle.2.circlepath";
}

const char* FileCellPainter::badgeText(bool current) {
  return current ? "Available offline" : "Offline copy needs an update";
}

void FileCellPainter::paintBackground(QPainter& painter, const QRectF& frame, bool selected) const {
  const Palette& theme = Theme::current();
  roundedFill(painter, frame, 9, selected ? theme.input : theme.panel);
  if (selected) {
    painter.setPen(QPen(theme.line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  }
}

void FileCellPainter::paintSymbol(QPainter& painter, const QRectF& box, const char* symbol,
                                  int pixels) const {
  const QPixmap drawn = IconRegistry::pixmap(symbol, Theme::current().muted, pixels,
                                             painter.device()->devicePixelRatioF());
  if (drawn.isNull()) return;
  const QPointF corner(box.center().x() - pixels / 2.0, box.center().y() - pixels / 2.0);
  painter.drawPixmap(corner, drawn);
}

void FileCellPainter::paintThumbnail(QPainter& painter, const QRectF& well, double radius,
                                     bool small, const kessa::FileEntry& entry,
                                     const QImage& preview) const {
  roundedFill(painter, well, radius, Theme::current().input);
  if (preview.isNull()) {
    const std::string_view symbol = FileSymbol::of(entry);
    paintSymbol(painter, well, std::string(symbol).c_str(), small ? 16 : 30);
    return;
  }
  const double pad = small ? 1 : 4;
  const QRectF space = well.adjusted(pad, pad, -pad, -pad);
  QSizeF fitted = QSizeF(preview.size()) / preview.devicePixelRatio();
  // Fitted by the caller already; only a larger one is scaled here.
  if (fitted.width() > space.width() + 0.5 || fitted.height() > space.height() + 0.5)
    fitted.scale(space.size(), Qt::KeepAspectRatio);
  const QRectF target(space.center().x() - fitted.width() / 2,
                      space.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, preview);
}

void FileCellPainter::paintTile(QPainter& painter, const QRectF& frame,
                                const kessa::FileEntry& entry, const FileCellLook& look) const {
  const Palette& theme = Theme::current();
  paintBackground(painter, frame, look.selected);
  const double pad = FileAreaLayout::kTilePadding, gap = FileAreaLayout::kTileSpacing;
  const QRectF inner = frame.adjusted(pad, pad, -pad, -pad);
  const QRectF well(inner.left(), inner.top(), inner.width(), FileAreaLayout::kThumbnailHeight);
  paintThumbnail(painter, well, 8, false, entry, look.preview);

  const QRectF name(inner.left(), well.bottom() + gap, inner.width(), textLine());
  painter.setFont(text_);
  painter.setPen(theme.ink);
  painter.drawText(
      name, Qt::AlignHCenter | Qt::AlignVCenter,
      QFontMetricsF(text_).elidedText(text(entry.name()), Qt::ElideMiddle, name.width()));
  const QRectF detail(inner.left(), name.bottom() + gap, inner.width(), detailLine());
  painter.setFont(detail_);
  painter.setPen(theme.muted);
  painter.drawText(
      detail, Qt::AlignHCenter | Qt::AlignVCenter,
      entry.isDirectory() ? QStringLiteral("Folder") : text(ByteCountText::of(entry.size)));
  if (look.offlineCopyCurrent) {
    const QRectF badge(frame.right() - 4 - 12, frame.top() + 4, 12, 12);
    paintSymbol(painter, badge, badgeSymbol(*look.offlineCopyCurrent), 12);
  }
}

void FileCellPainter::paintRow(QPainter& painter, const QRectF& frame,
                               const kessa::FileEntry& entry, const FileCellLook& look) const {
  const Palette& theme = Theme::current();
  paintBackground(painter, frame, look.selected);
  const QRectF inner =
      frame.adjusted(8, FileAreaLayout::kRowPadding, -8, -FileAreaLayout::kRowPadding);
  const double middle = inner.center().y(), side = FileAreaLayout::kRowThumbnail;
  const QRectF well(inner.left(), middle - side / 2, side, side);
  paintThumbnail(painter, well, 6, true, entry, look.preview);

  const QRectF date(inner.right() - FileAreaLayout::kDateColumn, inner.top(),
                    FileAreaLayout::kDateColumn, inner.height());
  const QRectF size(date.left() - 12 - FileAreaLayout::kSizeColumn, inner.top(),
                    FileAreaLayout::kSizeColumn, inner.height());
  double nameRight = size.left() - 12;
  const double nameLeft = well.right() + 12;
  painter.setFont(text_);
  QFontMetricsF metrics(text_);
  const double badgeRoom = look.offlineCopyCurrent ? 12 + 12 : 0;
  const QString name = metrics.elidedText(text(entry.name()), Qt::ElideMiddle,
                                          std::max(0.0, nameRight - nameLeft - badgeRoom));
  painter.setPen(theme.ink);
  const QRectF nameBox(nameLeft, inner.top(), metrics.horizontalAdvance(name) + 1, inner.height());
  painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
  if (look.offlineCopyCurrent) {
    const QRectF badge(nameBox.right() + 12, middle - 6, 12, 12);
    paintSymbol(painter, badge, badgeSymbol(*look.offlineCopyCurrent), 12);
  }
  painter.setPen(theme.muted);
  painter.drawText(size, Qt::AlignRight | Qt::AlignVCenter,
                   entry.isDirectory() ? QStringLiteral("—") : text(ByteCountText::of(entry.size)));
  painter.drawText(date, Qt::AlignRight | Qt::AlignVCenter,
                   text(DateText::abbreviatedDate(entry.modified)));
}

void FileCellPainter::paintHeader(QPainter& painter, const QRectF& frame) const {
  // The rows' column widths, inset 10 from the area's edges.
  const QRectF inner =
      frame.adjusted(FileAreaLayout::kHeaderInset, 0, -FileAreaLayout::kHeaderInset,
                     -FileAreaLayout::kHeaderBottom);
  const QRectF date(inner.right() - FileAreaLayout::kDateColumn, inner.top(),
                    FileAreaLayout::kDateColumn, inner.height());
  const QRectF size(date.left() - 12 - FileAreaLayout::kSizeColumn, inner.top(),
                    FileAreaLayout::kSizeColumn, inner.height());
  painter.setFont(text_);
  painter.setPen(Theme::current().muted);
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Name"));
  painter.drawText(size, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Size"));
  painter.drawText(date, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Date modified"));
}

void FileCellPainter::paintEmpty(QPainter& painter, const QRectF& frame, bool pinnedOnly) const {
  const QString words = pinnedOnly ? QStringLiteral("Pin files to keep them close.")
                                   : QStringLiteral("Drop files here, or choose Import.");
  const double symbol = 28, gap = 10, total = symbol + gap + textLine();
  const double top = frame.center().y() - total / 2;
  paintSymbol(painter, QRectF(frame.left(), top, frame.width(), symbol),
              pinnedOnly ? "pin" : "folder", static_cast<int>(symbol));
  painter.setFont(text_);
  painter.setPen(Theme::current().muted);
  painter.drawText(QRectF(frame.left(), top + symbol + gap, frame.width(), textLine()),
                   Qt::AlignHCenter | Qt::AlignVCenter, words);
}

}  // namespace varnex
