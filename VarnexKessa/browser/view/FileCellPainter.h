// Draws one file cell into a frame of the file area: the grid's tile (preview or symbol on an 82
// high well, the name cut in the middle, "Folder" or the size, the offline badge in the corner)
// or the list's row (a 28 square preview, the name, the badge, the size or "—" in an 85 column,
// the date in a 115 column), on a rounded background that shows the selection. Also the list's
// header row and the empty state. Colours come from Theme::current() at each call. Main thread
// only.
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QStaticText>
#include <functional>
#include <optional>
#include <string>

#include "KessaCore/records/FileEntry.h"

namespace varnex {

struct FileCellLook {
  bool selected = false;
  // Kept offline: whether the copy matches the listing; none when not kept offline.
  std::optional<bool> offlineCopyCurrent;
  QImage preview;  // null: the symbol; else fitted into previewSpace() already
};

class FileCellPainter {
 public:
  FileCellPainter();

  const QFont& textFont() const { return text_; }
  double textLine() const;
  double detailLine() const;

  void paintTile(QPainter& painter, const QRectF& frame, const kessa::FileEntry& entry,
                 const FileCellLook& look) const;
  void paintRow(QPainter& painter, const QRectF& frame, const kessa::FileEntry& entry,
                const FileCellLook& look) const;
  // "Name", "Size" and "Date modified" over the row's columns.
  void paintHeader(QPainter& painter, const QRectF& frame) const;
  // The symbol above the text, centred in `frame`.
  void paintEmpty(QPainter& painter, const QRectF& frame, bool pinnedOnly) const;

  // The space a preview is fitted into in a cell of `frame`, in the grid or the list.
  static QSizeF previewSpace(const QRectF& frame, bool grid);

  // The badge's symbol and text for an offline copy that is or is not current.
  static const char* badgeSymbol(bool current);
  static const char* badgeText(bool current);

 private:
  void paintBackground(QPainter& painter, const QRectF& frame, bool selected) const;
  void paintThumbnail(QPainter& painter, const QRectF& well, double radius, bool small,
                      bool selected, const kessa::FileEntry& entry, const QImage& preview) const;
  // Draws one line of text in `box` (vertically centred, aligned left, centred or right), cut
  // with `elide`; `key` names the text (and `make` makes it on a miss). Returns its width.
  double drawLine(QPainter& painter, const QRectF& box, Qt::Alignment align, const QFont& font,
                  Qt::TextElideMode elide, const std::string& key,
                  const std::function<QString()>& make) const;
  void paintWell(QPainter& painter, const QRectF& well, double radius, bool selected) const;
  void paintSymbol(QPainter& painter, const QRectF& box, const char* symbol, int pixels) const;

  QFont text_;
  QFont detail_;
  // The last drawn well of each form and selection, copied into every such cell.
  struct Well {
    QPixmap pixmap;
    QSizeF size;
    double ratio = 0;
    QColor fill;
    QColor behind;
  };
  mutable Well wells_[2][2];  // by form (tile, row) and selection
  // Lines laid out, by font, width and text; dropped whole when full. A key of plain fields:
  // one made of text is formatted for every line of every cell painted.
  struct LineKey {
    bool detail = false;
    double width = 0;
    std::string text;
    bool operator==(const LineKey&) const = default;
    friend size_t qHash(const LineKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.detail, key.width,
                        QByteArrayView(key.text.data(), qsizetype(key.text.size())));
    }
  };
  static constexpr qsizetype kLinesKept = 4096;
  mutable QHash<LineKey, QStaticText> lines_;
};

}  // namespace varnex
