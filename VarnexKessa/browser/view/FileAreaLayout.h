// Where the file area draws each cell, computed from the area's width alone: the grid's adaptive
// columns (136 to 180 wide, 12 apart, rows 14 apart, leading-aligned) or the list's header and
// rows (2 apart), so that painting, hit tests and the marquee all read the same frames without
// any cell being built. Coordinates start at the top-left corner of the area's content. Immutable
// after construction.
#pragma once

#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <optional>
#include <utility>

namespace varnex {

class FileAreaLayout {
 public:
  static constexpr double kMinimumColumn = 136, kMaximumColumn = 180, kColumnGap = 12, kRowGap = 14;
  static constexpr double kTilePadding = 6, kTileSpacing = 6, kThumbnailHeight = 82;
  static constexpr double kListGap = 2, kRowPadding = 5, kRowThumbnail = 28;
  static constexpr double kHeaderInset = 10, kHeaderBottom = 6;
  static constexpr double kSizeColumn = 85, kDateColumn = 115;
  static constexpr double kEmptyHeight = 220, kBottomGap = 24;

  // `count` cells at `width`, as a grid or a list; `textLine` and `detailLine` are the heights of
  // a line of the area's text and of a tile's 11-point detail line.
  FileAreaLayout(bool grid, double width, std::size_t count, double textLine, double detailLine);

  bool grid() const { return grid_; }
  int columns() const { return columns_; }
  QSizeF cellSize() const { return {cellWidth_, cellHeight_}; }
  // The list's header row (empty in a grid).
  QRectF header() const;
  // The frame of the cell at `index`.
  QRectF frame(std::size_t index) const;
  // The half-open range of the indices whose frames meet the band from `top` to `bottom`.
  std::pair<std::size_t, std::size_t> indicesBetween(double top, double bottom) const;
  // The index of the cell whose frame holds `point`; none over the gaps and the header.
  std::optional<std::size_t> indexAt(QPointF point) const;
  // The height of the header and cells, without the gap below them.
  double contentHeight() const;

 private:
  double top() const;    // where the first row begins
  double pitch() const;  // from one row's top to the next

  bool grid_;
  double width_;
  std::size_t count_;
  double textLine_;
  int columns_ = 1;
  double cellWidth_ = 0, cellHeight_ = 0;
};

}  // namespace varnex
