// The app's one thumbnail service. Given a request naming one version of one file, it gives a
// preview (longer side at most 440 pixels) or none, from three tiers in order: its memory cache,
// the disk preview cache, and rendering through PreviewRender (the whole content when load()
// gives at most 8 MiB, else the uploaded file's byte ranges). At most two requests render at a
// time, the others wait first come, first served; a key that failed is answered with none for
// 30 seconds; memory pressure reported by a disk cache's shared memory budget empties the memory
// cache and the marks and retires every render in flight.
//
// Keys: the disk key is "preview-v1:440:", the lower-case extension, ":" and the request's key;
// the memory key is the disk key, ":" and the disk cache's generation from the lookup, or
// "memory" without a disk cache or when its lookup failed. A new disk generation (the cache was
// cleared or moved) so misses every memory entry and mark made under the old one.
//
// Order of one request: the disk lookup, then a memory hit or a mark answers at once, before any
// wait for a render slot, so previews held in memory show while both slots render slow ranged
// files; everything that decodes or renders takes a slot. A request whose stop token asks returns
// none and leaves no mark; a purge (pressure or clear()) makes a waiting request return none and a
// rendering one return its image without keeping it.
//
// Safe for concurrent use. The state's mutex guards the caches, the marks, the generation and the
// pressure registrations; it is never held while the disk cache, the budget, load(), range()
// or a renderer runs. The slots have their own lock; the two are never held together.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/network/SharedMemoryBudget.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/previews/BackoffMarks.h"
#include "VarnexKessa/previews/PreviewMemoryCache.h"
#include "VarnexKessa/previews/PreviewRender.h"
#include "VarnexKessa/previews/RenderSlots.h"
#include "VarnexKessa/previews/ThumbnailRequest.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"

namespace varnex {

class ThumbnailPipeline {
 public:
  using Completion = std::function<void(std::optional<QImage>)>;

  // Rendering through `render`; back-off measured on `clock`'s monotonic time. Both must
  // outlive the pipeline.
  explicit ThumbnailPipeline(const PreviewRender& render,
                             const kessa::Clock& clock = kessa::Clock::system());
  // Stops the requests started with the executor form and waits for them.
  ~ThumbnailPipeline();
  ThumbnailPipeline(const ThumbnailPipeline&) = delete;
  ThumbnailPipeline& operator=(const ThumbnailPipeline&) = delete;

  // The app's pipeline, rendering through the contained helper beside the executable; made on
  // first use and kept for the life of the process.
  static ThumbnailPipeline& shared();

  // The preview for `request`, on the calling thread, which it blocks while it waits for a slot
  // and renders; none when there is none, a mark holds, `stop` asked, or a purge came before
  // the render. Never throws.
  std::optional<QImage> image(const ThumbnailRequest& request, std::stop_token stop = {});

  // The same on a pipeline thread; `done` is posted to `executor` exactly once with the result
  // (none when stopped through the returned source or by the pipeline's destruction). Each
  // request holds a thread while it waits for a slot, so a caller stops the requests of cells
  // that left the screen. `executor` must outlive the pipeline.
  std::stop_source image(ThumbnailRequest request, MainExecutor& executor, Completion done);

  // Empties the memory cache and the marks and retires every render in flight, at once.
  void clear();

  // Render slots in use and requests waiting for one.
  int activeForTesting() const { return slots_.active(); }
  std::size_t waitingForTesting() const { return slots_.waiting(); }
  std::size_t memoryCountForTesting() const;
  std::size_t marksForTesting() const;

 private:
  // The state the pressure handlers reach, held weakly by them.
  struct State {
    kessa::Mutex mutex;
    PreviewMemoryCache images GUARDED_BY(mutex);
    BackoffMarks marks GUARDED_BY(mutex);
    std::int64_t generation GUARDED_BY(mutex) = 0;
    std::map<const kessa::SharedMemoryBudget*, kessa::SharedMemoryBudget::Observation> observations
        GUARDED_BY(mutex);
    void purge() REQUIRES(mutex);
  };

  using Budget = std::shared_ptr<kessa::SharedMemoryBudget>;

  // Registers the purge with `budget` once per budget.
  void observe(const Budget& budget);
  // What the request's load() or range() gives, rendered; none when neither gives anything.
  std::optional<QImage> renderFor(const ThumbnailRequest& request,
                                  const std::stop_token& stop) const;
  // Keeps `image` in memory under a lease of `budget` (when given): a refused lease empties the
  // cache and is asked for once more; refused again, the image is not kept.
  void keep(const QImage& image, const std::string& memoryKey, const Budget& budget);

  // Constant after construction.
  const PreviewRender& render_;
  const kessa::Clock& clock_;
  const std::shared_ptr<State> state_;

  // Own synchronization.
  RenderSlots slots_;
  // Last: its threads are joined before the rest goes.
  kessa::TaskGroup requests_;
};

}  // namespace varnex
