/*
 * Answers a preview request on the calling thread, or on a task thread that posts the result to an
 * executor. A request notes the generation counter when it starts, and later steps compare it to
 * learn whether a purge came meanwhile. Cached images, failure marks and the counter share one
 * mutex, which is taken briefly between the slow steps. Pressure handlers hold that shared state
 * weakly, so one that outlives the pipeline does nothing.
 */
#include "VarnexKessa/previews/ThumbnailPipeline.h"

#include <cctype>
#include <utility>

#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/PreviewLimits.h"

namespace varnex {
namespace {

std::string diskKeyOf(const ThumbnailRequest& request) {
  std::string extension = request.fileExtension;
  // Goes through unsigned char because std::tolower is undefined for negative values other than
  // EOF, which a plain char of a non-ASCII name can be. Extension "JPG" with key "k1" gives
  // "preview-v1:440:jpg:k1".
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "preview-v1:440:" + extension + ":" + request.key;
}

}  // namespace

void ThumbnailPipeline::State::purge() {
  // Without the new generation, a render begun earlier would put its image straight back into the
  // emptied cache.
  ++generation;
  images.clear();
  marks.clear();
}

ThumbnailPipeline::ThumbnailPipeline(const PreviewRender& render, const kessa::Clock& clock)
    : render_(render), clock_(clock), state_(std::make_shared<State>()) {}

ThumbnailPipeline::~ThumbnailPipeline() = default;

ThumbnailPipeline& ThumbnailPipeline::shared() {
  // Local statics end in reverse order, so the pipeline goes before the renderer and decoder it
  // refers to.
  static HelperDecoder decoder;
  static const PreviewRender render(decoder);
  static ThumbnailPipeline pipeline(render);
  return pipeline;
}

void ThumbnailPipeline::observe(const Budget& budget) {
  {
    kessa::MutexLock lock(state_->mutex);
    if (state_->observations.contains(budget.get())) return;
  }
  // Registered without the lock: a budget under pressure calls the handler at once.
  std::weak_ptr<State> weak = state_;
  kessa::SharedMemoryBudget::Observation observation = budget->observePressure([weak] {
    if (const std::shared_ptr<State> state = weak.lock()) {
      kessa::MutexLock lock(state->mutex);
      state->purge();
    }
  });
  kessa::MutexLock lock(state_->mutex);
  // Two threads can both pass the check above; the first registration stays, and the second ends
  // with this call, after the lock declared later has been released.
  state_->observations.try_emplace(budget.get(), std::move(observation));
}

std::optional<QImage> ThumbnailPipeline::image(const ThumbnailRequest& request,
                                               std::stop_token stop) {
  const Budget budget = request.disk ? request.disk->memoryBudget() : nullptr;
  // Comes before the generation is read: a handler that purges during registration would otherwise
  // retire this very request.
  if (budget) observe(budget);
  std::int64_t startGeneration;
  {
    kessa::MutexLock lock(state_->mutex);
    startGeneration = state_->generation;
  }

  const std::string diskKey = diskKeyOf(request);
  std::optional<kessa::PreviewCache::Lookup> lookup;
  if (request.disk) {
    try {
      lookup = request.disk->lookup(diskKey);
    } catch (...) {
      // An unreadable disk cache: the request goes on without it.
    }
  }
  const std::string memoryKey = diskKey + ":" + (lookup ? lookup->generation : "memory");

  // Memory and marks answer before a slot is taken.
  const auto answered = [&]() -> std::optional<std::optional<QImage>> {
    // The nested result has three meanings: outer empty means go on, outer set with inner empty
    // means the answer is none, and both set is a memory hit.
    kessa::MutexLock lock(state_->mutex);
    if (stop.stop_requested() || state_->generation != startGeneration) {
      return std::optional<QImage>();
    }
    if (std::optional<QImage> hit = state_->images.find(memoryKey)) return hit;
    if (state_->marks.blocked(memoryKey, clock_.monotonicSeconds())) {
      return std::optional<QImage>();
    }
    return std::nullopt;
  };
  if (std::optional<std::optional<QImage>> early = answered()) return *early;

  if (!slots_.acquire(stop)) return std::nullopt;
  // Built only once acquire() has succeeded, since its destructor releases a slot unconditionally;
  // every return below then gives the slot back.
  const RenderSlot slot(slots_);
  // Another request may have made this preview, or a purge come, while this one waited.
  if (std::optional<std::optional<QImage>> early = answered()) return *early;

  const auto purged = [&] {
    kessa::MutexLock lock(state_->mutex);
    return state_->generation != startGeneration;
  };
  const auto mark = [&] {
    kessa::MutexLock lock(state_->mutex);
    state_->marks.mark(memoryKey, clock_.monotonicSeconds());
  };

  if (lookup && lookup->data) {
    // Stored bytes that do not decode are no failure of the file: the request falls through to a
    // fresh render.
    if (std::optional<QImage> stored = PreviewRender::decodePreview(*lookup->data)) {
      if (stop.stop_requested()) return std::nullopt;
      if (purged()) return stored;
      {
        kessa::MutexLock lock(state_->mutex);
        state_->marks.remove(memoryKey);
      }
      keep(*stored, memoryKey, budget);
      return stored;
    }
  }

  std::optional<QImage> rendered = renderFor(request, stop);
  // Checked before marking, because a stopped render can come back empty too and would block the
  // key for later requests.
  if (stop.stop_requested()) return std::nullopt;
  if (purged()) return rendered;
  if (!rendered) {
    mark();
    return std::nullopt;
  }
  {
    kessa::MutexLock lock(state_->mutex);
    state_->marks.remove(memoryKey);
  }
  keep(*rendered, memoryKey, budget);
  if (lookup) {
    if (std::optional<kessa::Bytes> encoded = PreviewRender::encodePreview(*rendered)) {
      try {
        request.disk->insert(*encoded, diskKey, lookup->generation, stop);
      } catch (...) {
        // The disk tier is a cache: a failed insert only costs a later render.
      }
    }
  }
  return rendered;
}

std::optional<QImage> ThumbnailPipeline::renderFor(const ThumbnailRequest& request,
                                                   const std::stop_token& stop) const {
  std::optional<kessa::Bytes> content;
  if (request.load) {
    try {
      content = request.load(stop);
    } catch (...) {
      // No local bytes: the ranges are tried.
    }
  }
  // Content over the limit counts as no content here, and the byte ranges are tried instead.
  if (content && static_cast<std::int64_t>(content->size()) <= preview::kWholeLimit) {
    return render_.render(*content, request.fileExtension, stop);
  }
  if (stop.stop_requested() || !request.range) return std::nullopt;
  std::optional<RangedContent> ranged;
  try {
    ranged = request.range(stop);
  } catch (...) {
    // Ends as none, which image() marks as a failure unless the request was stopped or purged.
    return std::nullopt;
  }
  if (!ranged) return std::nullopt;
  return render_.renderRanges(ranged->size, request.fileExtension, std::move(ranged->read), stop);
}

void ThumbnailPipeline::keep(const QImage& image, const std::string& memoryKey,
                             const Budget& budget) {
  const std::int64_t cost = PreviewMemoryCache::costOf(image);
  std::optional<kessa::SharedMemoryBudget::Lease> lease;
  if (budget) {
    // Asked for without the mutex, because the handler registered with the budget takes it too.
    lease = budget->reserve(cost);
    if (!lease) {
      {
        kessa::MutexLock lock(state_->mutex);
        // Lets go of the leases stored with the images, which may make room for this one. Unlike
        // purge(), it leaves the marks and generation alone, so running requests are not retired.
        state_->images.clear();
      }
      lease = budget->reserve(cost);
      if (!lease) return;
    }
  }
  kessa::MutexLock lock(state_->mutex);
  state_->images.insert(memoryKey, image, std::move(lease));
}

std::stop_source ThumbnailPipeline::image(ThumbnailRequest request, MainExecutor& executor,
                                          Completion done) {
  // Shared, so a task that cannot start still has the completion to post.
  auto completion = std::make_shared<Completion>(std::move(done));
  try {
    return requests_.start(
        [this, request = std::move(request), &executor, completion](std::stop_token stop) {
          std::optional<QImage> result = image(request, stop);
          executor.post([completion, result = std::move(result)] { (*completion)(result); });
        });
  } catch (const std::system_error&) {
    // Posted, not called here, so the caller gets the completion through the executor on this path
    // too. The source returned next is a fresh one that controls no task.
    executor.post([completion] { (*completion)(std::nullopt); });
    return {};
  }
}

void ThumbnailPipeline::clear() {
  kessa::MutexLock lock(state_->mutex);
  state_->purge();
}

std::size_t ThumbnailPipeline::memoryCountForTesting() const {
  kessa::MutexLock lock(state_->mutex);
  return state_->images.count();
}

std::size_t ThumbnailPipeline::marksForTesting() const {
  kessa::MutexLock lock(state_->mutex);
  return state_->marks.count();
}

}  // namespace varnex
