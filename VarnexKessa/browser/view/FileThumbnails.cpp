#include "VarnexKessa/browser/view/FileThumbnails.h"

#include <utility>

namespace varnex {

FileThumbnails::FileThumbnails(PreviewSource source, std::function<void()> changed)
    : source_(std::move(source)), changed_(std::move(changed)) {}

QImage FileThumbnails::fitted(Cell& cell, QSize fit, double ratio) {
  if (cell.image.isNull() || fit.isEmpty()) return {};
  if (cell.fittedFor != fit || cell.fitted.isNull()) {
    cell.fitted = cell.image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    cell.fittedFor = fit;
  }
  cell.fitted.setDevicePixelRatio(ratio);
  return cell.fitted;
}

QImage FileThumbnails::preview(const kessa::FileEntry& entry, QSize fit, double ratio) {
  if (!source_) return {};
  auto& cell = cells_[entry.id()];
  if (cell && cell->entry == entry) return fitted(*cell, fit, ratio);
  // New, or its entry changed: a fresh cell, so the old request's late result finds no one.
  cell = std::make_shared<Cell>(Cell{entry, {}, {}, {}, nullptr});
  std::weak_ptr<Cell> weak = cell;
  auto deliver = [weak, changed = changed_](QImage image) {
    const auto alive = weak.lock();
    if (!alive || image.isNull()) return;
    alive->image = std::move(image);
    alive->fitted = {};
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

void FileThumbnails::clear() { cells_.clear(); }

}  // namespace varnex
