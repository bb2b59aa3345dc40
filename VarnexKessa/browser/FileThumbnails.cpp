/*
 * Keeps one cell per entry id, holding the request's ticket and the picture once it comes, and
 * scales pictures into a shared cache. Painting drives it: preview() starts a load, the delivery
 * calls `changed`, and the next paint finds the image.
 */
#include "VarnexKessa/browser/FileThumbnails.h"

#include <algorithm>
#include <utility>

namespace varnex {

FileThumbnails::FileThumbnails(PreviewSource source, std::function<void()> changed)
    : source_(std::move(source)), changed_(std::move(changed)) {}

QImage FileThumbnails::fitted(const Cell& cell, QSize fit, double ratio) {
  if (cell.image.isNull() || fit.isEmpty()) return {};
  const FittedKey key{cell.image.cacheKey(), fit.width(), fit.height(), ratio};
  if (const QImage* known = fitted_.object(key)) return *known;
  auto* made = new QImage(cell.image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  made->setDevicePixelRatio(ratio);
  // Copied before the insert, since QCache owns `made` from then on and may delete it at once if
  // it is too large.
  const QImage result = *made;
  // Cost is in kilobytes and at least 1: 80,000 bytes count as 78, of 16,384 in all.
  fitted_.insert(key, made, std::max<qsizetype>(1, made->sizeInBytes() / 1024));
  return result;
}

QImage FileThumbnails::preview(const kessa::FileEntry& entry, QSize fit, double ratio) {
  if (!source_) return {};
  auto& cell = cells_[entry.id()];
  if (cell && cell->entry == entry) return fitted(*cell, fit, ratio);
  // New, or its entry changed: a fresh cell, so the old request's late result finds no one.
  cell = std::make_shared<Cell>(Cell{entry, {}, nullptr});
  std::weak_ptr<Cell> weak = cell;
  auto deliver = [weak, changed = changed_](QImage image) {
    const auto alive = weak.lock();
    if (!alive || image.isNull()) return;
    alive->image = std::move(image);
    if (changed) changed();
  };
  auto ticket = source_(entry, std::move(deliver));
  // The source may have answered at once; the cell may be the same still.
  if (const auto found = cells_.find(entry.id()); found != cells_.end() && found->second) {
    found->second->ticket = std::move(ticket);
    return fitted(*found->second, fit, ratio);
  }
  return {};
}

void FileThumbnails::keepOnly(const std::set<std::string>& exposed) {
  std::erase_if(cells_, [&](const auto& item) { return !exposed.contains(item.first); });
}

void FileThumbnails::clear() {
  cells_.clear();
  fitted_.clear();
}

}  // namespace varnex
