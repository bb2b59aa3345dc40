/*
 * Each cell is painted back to front: the selection background, the well with its preview or
 * symbol, then the lines of text and the offline badge, with boxes worked out from the frame and
 * FileAreaLayout's constants. Two caches, laid-out lines and drawn wells, are shared by all cells
 * and filled from const paint methods, which is why they are mutable. Callers set the pen before
 * drawLine, which sets only the font. The paddings here and the sizes given by previewSpace depend
 * on each other and must change together.
 */
#include "VarnexKessa/browser/view/FileCellPainter.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QStaticText>
#include <cmath>
#include <string>

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/browser/view/FileAreaLayout.h"
#include "VarnexKessa/browser/view/FileSymbol.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Fills with the given colour alone, whatever pen or brush the painter has. The corners are smooth
// only if the caller has turned on Antialiasing.
void roundedFill(QPainter& painter, const QRectF& box, double radius, const QColor& fill) {
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill);
}

}  // namespace

// Both fonts stay as set here: cached lines record only which of the two was used, so changing one
// later would leave old layouts in lines_.
FileCellPainter::FileCellPainter() : text_(Theme::font(13)), detail_(Theme::font(11)) {}

double FileCellPainter::textLine() const { return QFontMetricsF(text_).height(); }
double FileCellPainter::detailLine() const { return QFontMetricsF(detail_).height(); }

// Takes off twice the pad that paintThumbnail leaves on each side of the well: 4 in a tile makes
// 8, 1 in a row makes 2, so a 28 square row well takes a 26 square preview. If the two disagree,
// previews are scaled again while painting.
QSizeF FileCellPainter::previewSpace(const QRectF& frame, bool grid) {
  if (grid)
    return {frame.width() - 2 * FileAreaLayout::kTilePadding - 8,
            FileAreaLayout::kThumbnailHeight - 8};
  return {FileAreaLayout::kRowThumbnail - 2, FileAreaLayout::kRowThumbnail - 2};
}

// Both names must be in IconRegistry's table: for any other the registry gives a null pixmap and
// no badge is drawn.
const char* FileCellPainter::badgeSymbol(bool current) {
  return current ? "checkmark.circle.fill" : "arrow.triangle.2.circlepath";
}

const char* FileCellPainter::badgeText(bool current) {
  return current ? "Available offline" : "Offline copy needs an update";
}

void FileCellPainter::paintBackground(QPainter& painter, const QRectF& frame, bool selected) const {
  // An unselected cell's panel fill is the area's own background: nothing to draw.
  if (!selected) return;
  const Palette& theme = Theme::current();
  // The antialiasing, pen and brush set below would otherwise carry over into the rest of the
  // cell.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  roundedFill(painter, frame, 9, theme.input);
  painter.setPen(QPen(theme.line, 1));
  painter.setBrush(Qt::NoBrush);
  // A 1 wide pen is centred on its path, so the outline is moved in by half: with the frame's left
  // at 10 the path runs at 10.5 and the stroke covers 10 to 11, inside the frame.
  painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  painter.restore();
}

double FileCellPainter::drawLine(QPainter& painter, const QRectF& box, Qt::Alignment align,
                                 const QFont& font, Qt::TextElideMode elide, const std::string& key,
                                 const std::function<QString()>& make) const {
  // Laid out once per text, font and width: shaping is most of what painting a cell costs.
  LineKey full{&font != &text_, box.width(), key};
  auto found = lines_.find(full);
  if (found == lines_.end()) {
    // Done before the insert, so the iterator that insert returns stays valid for the drawing
    // below. Lines still on show are laid out again as they are next painted.
    if (lines_.size() >= kLinesKept) lines_.clear();
    auto laidOut = [&font](const QString& shown) {
      QStaticText line(shown);
      // Without this, a file name that looks like markup, such as "<b>a</b>", would be shown as
      // rich text.
      line.setTextFormat(Qt::PlainText);
      line.setPerformanceHint(QStaticText::AggressiveCaching);
      // Lays the text out now, with the font that is set on the painter below; drawn with another
      // font it would have to be laid out again.
      line.prepare(QTransform(), font);
      return line;
    };
    // Most lines fit: laid out whole, they are shaped once, where eliding first would shape them
    // twice. One that comes within a pixel of the width is elided as before, so no line is drawn
    // otherwise than the elision would draw it.
    const QString whole = make();
    QStaticText line = laidOut(whole);
    // In a box 100 wide, a line of 98.5 is kept whole, while one of 99.4 goes to elidedText, which
    // cuts it only if it does not fit.
    if (line.size().width() > box.width() - 1)
      line = laidOut(QFontMetricsF(font).elidedText(whole, elide, box.width()));
    found = lines_.insert(std::move(full), line);
  }
  const QSizeF size = found->size();
  double x = box.left();
  if (align & Qt::AlignHCenter) x = box.center().x() - size.width() / 2;
  if (align & Qt::AlignRight) x = box.right() - size.width();
  painter.setFont(font);
  painter.drawStaticText(QPointF(x, box.center().y() - size.height() / 2), *found);
  return size.width();
}

void FileCellPainter::paintWell(QPainter& painter, const QRectF& well, double radius,
                                bool selected) const {
  // Every well of a form has the same size: its rounded fill is drawn once, with the cell's
  // background in its corners so that it is opaque, and then copied.
  const double ratio = painter.device()->devicePixelRatioF();
  const Palette& theme = Theme::current();
  const QColor fill = theme.input, behind = selected ? theme.input : theme.panel;
  // Radius 7 divides the tile's 8 from the row's 6. The radius is not compared below, so each form
  // must keep to one radius; another on the same side of 7 would get the pixmap already drawn.
  Well& kept = wells_[radius > 7 ? 0 : 1][selected ? 1 : 0];
  if (kept.pixmap.isNull() || kept.size != well.size() || kept.ratio != ratio ||
      kept.fill != fill || kept.behind != behind) {
    // Sized in device pixels: a 28 square well at ratio 1.5 makes a 42 square pixmap. The ratio is
    // set before painting starts, so that the rounded fill can use the well's own units.
    QPixmap drawn((well.size() * ratio).toSize());
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(behind);
    QPainter into(&drawn);
    into.setRenderHint(QPainter::Antialiasing);
    roundedFill(into, QRectF(QPointF(0, 0), well.size()), radius, fill);
    // Ended before the pixmap goes into the cache: a QPixmap copied while a painter is active on
    // it is duplicated in full instead of shared.
    into.end();
    kept = {drawn, well.size(), ratio, fill, behind};
  }
  // On whole pixels: a pixmap at a fractional place is filtered, not copied.
  painter.drawPixmap(QPointF(std::round(well.left()), std::round(well.top())), kept.pixmap);
}

void FileCellPainter::paintSymbol(QPainter& painter, const QRectF& box, const char* symbol,
                                  int pixels) const {
  const QPixmap drawn = IconRegistry::pixmap(symbol, Theme::current().muted, pixels,
                                             painter.device()->devicePixelRatioF());
  // With no icon to draw, the cell just goes without its symbol.
  if (drawn.isNull()) return;
  const QPointF corner(std::round(box.center().x() - pixels / 2.0),
                       std::round(box.center().y() - pixels / 2.0));
  painter.drawPixmap(corner, drawn);
}

void FileCellPainter::paintThumbnail(QPainter& painter, const QRectF& well, double radius,
                                     bool small, bool selected, const kessa::FileEntry& entry,
                                     const QImage& preview) const {
  paintWell(painter, well, radius, selected);
  if (preview.isNull()) {
    const std::string_view symbol = FileSymbol::of(entry);
    // The string adds the terminating null that a string_view does not promise; it lives until the
    // call returns.
    paintSymbol(painter, well, std::string(symbol).c_str(), small ? 16 : 30);
    return;
  }
  const double pad = small ? 1 : 4;
  const QRectF space = well.adjusted(pad, pad, -pad, -pad);
  // In logical units, like the frame: a preview 148 pixels high at ratio 2 counts as 74.
  QSizeF fitted = QSizeF(preview.size()) / preview.devicePixelRatio();
  // Fitted by the caller already; only a larger one is scaled here, and then smoothly.
  const bool scaling =
      fitted.width() > space.width() + 0.5 || fitted.height() > space.height() + 0.5;
  // Keeps the proportions: 200 by 100 in a space of 100 by 74 becomes 100 by 50. The half unit of
  // slack above keeps rounding in the caller's fitting from causing a second scaling.
  if (scaling) fitted.scale(space.size(), Qt::KeepAspectRatio);
  // On whole pixels, so that an image of the target's size is copied rather than filtered.
  const QRectF target(std::round(space.center().x() - fitted.width() / 2),
                      std::round(space.center().y() - fitted.height() / 2), fitted.width(),
                      fitted.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scaling);
  painter.drawImage(target, preview);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void FileCellPainter::paintTile(QPainter& painter, const QRectF& frame,
                                const kessa::FileEntry& entry, const FileCellLook& look) const {
  const Palette& theme = Theme::current();
  paintBackground(painter, frame, look.selected);
  const double pad = FileAreaLayout::kTilePadding, gap = FileAreaLayout::kTileSpacing;
  const QRectF inner = frame.adjusted(pad, pad, -pad, -pad);
  const QRectF well(inner.left(), inner.top(), inner.width(), FileAreaLayout::kThumbnailHeight);
  paintThumbnail(painter, well, 8, false, look.selected, entry, look.preview);

  // Boxes are stacked downwards, each starting a gap below the one before. QRectF's bottom() is
  // exactly top plus height, unlike QRect's, so no pixel has to be added.
  const QRectF name(inner.left(), well.bottom() + gap, inner.width(), textLine());
  painter.setPen(theme.ink);
  // The first letter of a key keeps kinds of text apart: "s5" is a size and "d5" a date, though
  // both come from the number 5.
  drawLine(painter, name, Qt::AlignHCenter, text_, Qt::ElideMiddle, "n" + entry.path,
           [&] { return text(entry.name()); });
  const QRectF detail(inner.left(), name.bottom() + gap, inner.width(), detailLine());
  painter.setPen(theme.muted);
  if (entry.isDirectory())
    drawLine(painter, detail, Qt::AlignHCenter, detail_, Qt::ElideRight, "Folder",
             [] { return QStringLiteral("Folder"); });
  else
    drawLine(painter, detail, Qt::AlignHCenter, detail_, Qt::ElideRight,
             "s" + std::to_string(entry.size), [&] { return text(ByteCountText::of(entry.size)); });
  // Tests whether there is a value, not what it is: a copy that needs an update holds false and
  // still gets a badge, with the other symbol. It is painted last, so that it lies over the well.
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
  paintThumbnail(painter, well, 6, true, look.selected, entry, look.preview);

  // Columns are placed from the right and the name takes what is left. In a frame from 0 to 500,
  // inner ends at 492, the date (115) starts at 377, the size (85) runs from 280 to 365, and the
  // name may run from 48 to 268.
  const QRectF date(inner.right() - FileAreaLayout::kDateColumn, inner.top(),
                    FileAreaLayout::kDateColumn, inner.height());
  const QRectF size(date.left() - 12 - FileAreaLayout::kSizeColumn, inner.top(),
                    FileAreaLayout::kSizeColumn, inner.height());
  const double nameRight = size.left() - 12, nameLeft = well.right() + 12;
  const double badgeRoom = look.offlineCopyCurrent ? 12 + 12 : 0;
  painter.setPen(theme.ink);
  // A narrow frame can leave less than nothing for the name, so the width stops at zero.
  const QRectF nameBox(nameLeft, inner.top(), std::max(0.0, nameRight - nameLeft - badgeRoom),
                       inner.height());
  const double drawn = drawLine(painter, nameBox, Qt::AlignLeft, text_, Qt::ElideMiddle,
                                "n" + entry.path, [&] { return text(entry.name()); });
  if (look.offlineCopyCurrent) {
    // Follows the name as drawn, not its box. With the name at 48, one 60 wide puts the badge at
    // 120; one that fills its 196 puts it at 256, ending at 268, just where the name's room ends.
    const QRectF badge(nameLeft + drawn + 12, middle - 6, 12, 12);
    paintSymbol(painter, badge, badgeSymbol(*look.offlineCopyCurrent), 12);
  }
  painter.setPen(theme.muted);
  if (entry.isDirectory())
    drawLine(painter, size, Qt::AlignRight, text_, Qt::ElideLeft, "—",
             [] { return QStringLiteral("—"); });
  else
    drawLine(painter, size, Qt::AlignRight, text_, Qt::ElideLeft, "s" + std::to_string(entry.size),
             [&] { return text(ByteCountText::of(entry.size)); });
  drawLine(painter, date, Qt::AlignRight, text_, Qt::ElideLeft,
           "d" + std::to_string(entry.modified),
           [&] { return text(DateText::abbreviatedDate(entry.modified)); });
}

void FileCellPainter::paintHeader(QPainter& painter, const QRectF& frame) const {
  // The rows' column widths, inset 10 from the area's edges.
  const QRectF inner =
      frame.adjusted(FileAreaLayout::kHeaderInset, 0, -FileAreaLayout::kHeaderInset,
                     -FileAreaLayout::kHeaderBottom);
  // The same widths and gap of 12 as in paintRow: a change to the columns there has to be made
  // here too, or the titles leave their columns.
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
  // Symbol, gap and text are centred as one block: with a text line of 16 the total is 54, so in a
  // frame centred at 150 the symbol starts at 123 and the text at 161.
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
