/*
 * Computes cell positions from a few numbers fixed in the constructor, which settles the column
 * count and cell size. The rest derives from those: a row starts at top() plus a multiple of
 * pitch(), and the range and point lookups divide by the same pitch to get back to an index.
 */
#include "VarnexKessa/browser/view/FileAreaLayout.h"

#include <algorithm>
#include <cmath>

namespace varnex {

FileAreaLayout::FileAreaLayout(bool grid, double width, std::size_t count, double textLine,
                               double detailLine)
    : grid_(grid), width_(std::max(0.0, width)), count_(count), textLine_(textLine) {
  if (grid_) {
    // As many columns of at least the minimum as fit; they share the width up to the maximum.
    columns_ = std::max(
        1, static_cast<int>(std::floor((width_ + kColumnGap) / (kMinimumColumn + kColumnGap))));
    // At a width of 600, floor(612 / 148) gives 4 columns, and (600 - 36) / 4 makes each 141 wide.
    // Below 136 the single column takes the whole width.
    cellWidth_ = std::min(kMaximumColumn, (width_ - kColumnGap * (columns_ - 1)) / columns_);
    cellWidth_ = std::max(cellWidth_, std::min(width_, kMinimumColumn));
    cellHeight_ = kTilePadding + kThumbnailHeight + kTileSpacing + textLine + kTileSpacing +
                  detailLine + kTilePadding;
  } else {
    cellWidth_ = width_;
    cellHeight_ = kRowPadding + std::max(kRowThumbnail, textLine) + kRowPadding;
  }
}

QRectF FileAreaLayout::header() const {
  if (grid_) return {};
  return {0, 0, width_, textLine_ + kHeaderBottom};
}

double FileAreaLayout::top() const { return grid_ ? 0 : header().height() + kListGap; }

double FileAreaLayout::pitch() const { return cellHeight_ + (grid_ ? kRowGap : kListGap); }

QRectF FileAreaLayout::frame(std::size_t index) const {
  const std::size_t row = index / columns_, column = index % columns_;
  return {column * (cellWidth_ + kColumnGap), top() + row * pitch(), cellWidth_, cellHeight_};
}

std::pair<std::size_t, std::size_t> FileAreaLayout::indicesBetween(double from, double to) const {
  if (count_ == 0 || to <= from) return {0, 0};
  const double start = std::max(0.0, from - top()), end = std::max(0.0, to - top());
  // Rows are found by division, a gap counting with the row above it. In a list with a 16-high
  // text line, top() is 24 and pitch() 40, so a band from 100 to 200 gives rows 1 to 4, returned
  // as {1, 5}.
  const auto firstRow = static_cast<std::size_t>(start / pitch());
  const auto lastRow = static_cast<std::size_t>(end / pitch());
  const std::size_t first = std::min(count_, firstRow * columns_);
  const std::size_t last = std::min(count_, (lastRow + 1) * columns_);
  return {first, last};
}

std::optional<std::size_t> FileAreaLayout::indexAt(QPointF point) const {
  if (point.y() < top() || point.x() < 0) return std::nullopt;
  const auto row = static_cast<std::size_t>((point.y() - top()) / pitch());
  const auto column = static_cast<std::size_t>(point.x() / (cellWidth_ + kColumnGap));
  if (static_cast<int>(column) >= columns_) return std::nullopt;
  const std::size_t index = row * columns_ + column;
  // A point in a gap divides to the cell before it, so the frame itself has the last word.
  if (index >= count_ || !frame(index).contains(point)) return std::nullopt;
  return index;
}

double FileAreaLayout::contentHeight() const {
  // Rounds up: 10 entries in 4 columns make (10 + 3) / 4 = 3 rows.
  const std::size_t rows = (count_ + columns_ - 1) / columns_;
  if (rows == 0) return grid_ ? 0 : header().height();
  return top() + rows * pitch() - (grid_ ? kRowGap : kListGap);
}

}  // namespace varnex
