// The previews of the file cells on show. A painted cell asks for its entry's preview; until it
// comes, or when there is none, the cell draws its symbol. A request is cancelled when its cell
// leaves the exposed area or its entry changes in any field (a new head, size or modified time, a
// rename), and a result that arrives after that is dropped, so an old version's preview never
// replaces the current one. Main thread only.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "KessaCore/records/FileEntry.h"

namespace varnex {

// A request in flight; destroying it cancels the request.
class PreviewTicket {
 public:
  virtual ~PreviewTicket() = default;
};

// Where previews come from (the model's thumbnail(for:)): starts loading the preview of `entry`
// and calls `deliver` on the main thread at most once, with a null image when there is none. The
// ticket it returns (or none, when it answers at once) is held for as long as the preview is
// wanted.
using PreviewDelivery = std::function<void(QImage)>;
using PreviewSource =
    std::function<std::unique_ptr<PreviewTicket>(const kessa::FileEntry&, PreviewDelivery)>;

class FileThumbnails {
 public:
  static constexpr int kFittedBytes = 16 << 20;

  // `source` may be empty: every cell then draws its symbol.
  explicit FileThumbnails(PreviewSource source, std::function<void()> changed);

  // The preview of `entry` for a cell being painted, fitted into `fit` device pixels (aspect
  // kept) and at device pixel ratio `ratio`, asking for it when this cell has no request for this
  // exact entry yet; a null image while none has come. Fitted copies are kept by preview and
  // size (up to kFittedBytes), so cells scrolling in again, or showing the same picture, do not
  // scale it again.
  QImage preview(const kessa::FileEntry& entry, QSize fit, double ratio);
  // Cancels the requests of every id not in `exposed` and forgets their previews.
  void keepOnly(const std::set<std::string>& exposed);
  void clear();
  // The number of requests held (tests and benchmarks).
  std::size_t requestsHeld() const { return cells_.size(); }

 private:
  struct Cell;
  QImage fitted(const Cell& cell, QSize fit, double ratio);

  // A fitted copy's key: the source image's cache key, the size and the ratio.
  struct FittedKey {
    qint64 image = 0;
    int width = 0;
    int height = 0;
    double ratio = 1;
    bool operator==(const FittedKey&) const = default;
    friend size_t qHash(const FittedKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.image, key.width, key.height, key.ratio);
    }
  };

  struct Cell {
    kessa::FileEntry entry;
    QImage image;
    std::unique_ptr<PreviewTicket> ticket;
  };

  PreviewSource source_;
  std::function<void()> changed_;
  std::unordered_map<std::string, std::shared_ptr<Cell>> cells_;
  // Fitted previews by the source image's cache key and the size; cost in kilobytes.
  QCache<FittedKey, QImage> fitted_{kFittedBytes / 1024};
};

}  // namespace varnex
