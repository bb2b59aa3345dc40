#include "KessaCore/client/content/RangeReader.h"

#include <algorithm>
#include <memory>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

std::int64_t sizeOf(const Bytes& bytes) { return static_cast<std::int64_t>(bytes.size()); }

// False when the range's end does not fit in 64 bits.
bool endFits(std::int64_t offset, std::int64_t length) {
  std::int64_t end = 0;
  return !__builtin_add_overflow(offset, length, &end);
}

}  // namespace

RangeReader::RangeReader(Layers layers, Identity identity, Request request)
    : layers_(layers), identity_(std::move(identity)), request_(std::move(request)) {}

Bytes RangeReader::readRanges(const FileEntry& file, std::int64_t offset, std::int64_t length,
                              bool allowOffline, std::stop_token stop) const {
  if (offset < 0 || length < 0 || length > kMaximumLength || !endFits(offset, length)) {
    throw KessaFailure(KessaFailure::kInvalidInput,
                       "Invalid file range (maximum 8 MiB per request).");
  }
  if (offset >= file.size || length == 0) return {};
  const std::int64_t count = std::min(file.size - offset, length);
  if (!file.head) return fetch(file, refreshCacheGeneration(file.drive), offset, count, stop).bytes;

  const RangeKey key = keyOf(file, offset, count);
  // A read of a version whose fetched bytes this process is storing now (a file read in order
  // from the service) does not queue at the disk's locks behind those stores: it looks in memory
  // and fetches the rest, so the stores run beside the fetches, in larger batches. Bytes of the
  // version that were on disk before may then be fetched again.
  const bool behindStores = layers_.disk && layers_.disk->storingVersion(key);
  std::optional<std::vector<DiskRangeCache::SharedFragment>> stored;
  if (behindStores) stored.emplace();
  const std::optional<std::string> generation = !behindStores && diskFirst(key, allowOffline)
                                                    ? refreshWithFragments(key, stored)
                                                    : refreshCacheGeneration(file.drive);
  Cancelled::check(stop);
  if (std::optional<Bytes> held = layers_.memory.value(key)) {
    layers_.metrics.cacheHit(sizeOf(*held));
    return std::move(*held);
  }
  if (allowOffline) {
    if (std::optional<Bytes> kept = cachedOfflineRead(file, offset, count, generation, stop)) {
      layers_.metrics.cacheHit(sizeOf(*kept));
      return std::move(*kept);
    }
  }
  if (layers_.disk) {
    if (!stored) stored = layers_.disk->sharedFragments(key, generation);
    // Stored pieces go to memory first, so that only the true gaps reach the service.
    // Kept in memory as they were read, without a copy.
    for (DiskRangeCache::SharedFragment& fragment : *stored) {
      Cancelled::check(stop);
      const auto length = static_cast<std::int64_t>(fragment.bytes->size());
      layers_.memory.insert(std::move(fragment.bytes), keyOf(file, fragment.offset, length),
                            generation);
    }
  }
  // The fetch may run on after this read gave up, for other readers: it holds copies only.
  RangeCache::ReadResult result = layers_.memory.read(
      key, generation,
      [this, file, generation](std::int64_t gapOffset, std::int64_t gapLength,
                               std::stop_token token) {
        return fetch(file, generation, gapOffset, gapLength, token);
      },
      stop);
  layers_.metrics.cacheHit(result.served);
  return std::move(result.bytes);
}

std::optional<Bytes> RangeReader::cachedRead(const FileEntry& file, std::int64_t offset,
                                             std::int64_t length) const {
  std::optional<std::size_t> placed;
  return cached(file, offset, length, {}, placed);
}

std::optional<std::size_t> RangeReader::cachedReadInto(const FileEntry& file, std::int64_t offset,
                                                       std::int64_t length,
                                                       std::span<std::uint8_t> into) const {
  std::optional<std::size_t> placed;
  const std::optional<Bytes> bytes = cached(file, offset, length, into, placed);
  if (placed || !bytes) return placed;
  std::copy(bytes->begin(), bytes->end(), into.begin());
  return bytes->size();
}

std::optional<Bytes> RangeReader::cached(const FileEntry& file, std::int64_t offset,
                                         std::int64_t length, std::span<std::uint8_t> into,
                                         std::optional<std::size_t>& placed) const {
  if (!file.head || offset < 0 || length < 0 || !endFits(offset, length)) return std::nullopt;
  const RangeKey key = keyOf(file, offset, length);
  std::optional<std::vector<DiskRangeCache::SharedFragment>> stored;
  const std::optional<std::string> generation =
      diskFirst(key, true) ? refreshWithFragments(key, stored) : refreshCacheGeneration(file.drive);
  if (!into.empty()) {
    placed = layers_.memory.valueInto(key, into);
    if (placed) {
      layers_.metrics.cacheHit(static_cast<std::int64_t>(*placed));
      return Bytes();
    }
  } else if (std::optional<Bytes> held = layers_.memory.value(key)) {
    layers_.metrics.cacheHit(sizeOf(*held));
    return held;
  }
  try {
    if (std::optional<Bytes> kept = cachedOfflineRead(file, offset, length, generation, {})) {
      layers_.metrics.cacheHit(sizeOf(*kept));
      return kept;
    }
  } catch (const std::exception&) {
    // A copy that cannot be trusted here is one the disk cache may still stand in for.
  }
  if (!layers_.disk) return std::nullopt;
  if (!stored) stored = layers_.disk->sharedFragments(key, generation);
  const std::optional<SharedBytes> whole = DiskRangeCache::whole(key, *stored);
  if (!whole) return std::nullopt;
  // Memory keeps the buffer the file was read into; the caller gets its own copy.
  Bytes bytes((*whole)->begin(), (*whole)->end());
  layers_.memory.insert(*whole, key, generation);
  layers_.metrics.cacheHit(sizeOf(bytes));
  return bytes;
}

std::optional<Bytes> RangeReader::cachedOfflineRead(const FileEntry& file, std::int64_t offset,
                                                    std::int64_t length,
                                                    const std::optional<std::string>& generation,
                                                    std::stop_token stop) const {
  if (!file.head || !layers_.offline) return std::nullopt;
  std::optional<std::vector<OfflineFiles::Fragment>> fragments =
      layers_.offline->fragments(file, identity_(file.drive), offset, length);
  if (!fragments) return std::nullopt;
  // The store has checked that the range's end fits.
  const std::int64_t end = offset + length;
  Bytes joined;
  for (OfflineFiles::Fragment& fragment : *fragments) {
    Cancelled::check(stop);
    const ByteView block = *fragment.bytes;
    const std::int64_t from = std::max(fragment.offset, offset);
    const std::int64_t to =
        std::min(fragment.offset + static_cast<std::int64_t>(block.size()), end);
    if (from < to) {
      const auto first = block.begin() + (from - fragment.offset);
      joined.insert(joined.end(), first, first + (to - from));
    }
    // Whole blocks go to memory as they were read, so the neighbouring reads find them there.
    promote(file, fragment.offset, std::move(fragment.bytes), generation);
  }
  return joined;
}

std::optional<std::string> RangeReader::refreshCacheGeneration(const std::string& drive) const {
  if (!layers_.disk) return std::nullopt;
  return recordGeneration(layers_.disk->generation(drive), drive);
}

bool RangeReader::diskFirst(const RangeKey& key, bool offlineAllowed) const {
  return layers_.disk && !(offlineAllowed && layers_.offline) && !layers_.memory.holds(key);
}

std::string RangeReader::refreshWithFragments(
    const RangeKey& key, std::optional<std::vector<DiskRangeCache::SharedFragment>>& stored) const {
  DiskRangeCache::Found found = layers_.disk->generationAndFragments(key);
  stored = std::move(found.fragments);
  return recordGeneration(std::move(found.generation), key.drive);
}

std::string RangeReader::recordGeneration(std::optional<std::string> generation,
                                          const std::string& drive) const {
  // An unreadable generation matches nothing: memory drops the drive, the disk serves nothing.
  if (!generation) generation = Uuid::random().text();
  layers_.memory.useGeneration(*generation, drive);
  return *generation;
}

RangeCache::Fetched RangeReader::fetch(const FileEntry& file,
                                       const std::optional<std::string>& generation,
                                       std::int64_t offset, std::int64_t length,
                                       std::stop_token stop) const {
  // The disk was looked at for this read already: what reaches here is a gap there, unless a
  // store of those bytes ended since. Memory under pressure keeps no fetched bytes; they wait
  // for their store on their way there (RangeCache), and a reader that comes too late for them
  // finds them here instead of fetching them again.
  const bool cached = file.head && layers_.disk;
  if (cached) {
    const RangeKey key = keyOf(file, offset, length);
    if (layers_.disk->storedLately(key)) {
      if (std::optional<Bytes> landed = layers_.disk->read(key, generation)) {
        layers_.metrics.cacheHit(length);
        return std::move(*landed);
      }
    }
  }
  // The disk is free for stores while this fetch waits for the network.
  std::optional<RangeStoreQueue::Fetch> fetching;
  if (layers_.disk) fetching.emplace(layers_.disk->fetching());
  Bytes reply = request_(file, offset, length, stop);
  if (sizeOf(reply) != length) {
    throw KessaFailure(KessaFailure::kUnavailable, "The server returned an incomplete file range.");
  }
  if (!cached) return reply;
  // Stored after the readers have the bytes, on the disk cache's store thread, from the buffer
  // memory keeps; the disk refuses them if a clear came meanwhile. Marked as coming until then,
  // so that a reader's next step that waits for the stores (a rename carrying the ranges over)
  // finds it.
  auto coming = std::make_shared<RangeStoreQueue::Coming>(layers_.disk->storeComing());
  return {std::move(reply),
          [this, key = keyOf(file, offset, length), generation, coming = std::move(coming)](
              const SharedBytes& bytes) { layers_.disk->insertLater(bytes, key, generation); }};
}

RangeKey RangeReader::keyOf(const FileEntry& file, std::int64_t offset, std::int64_t length) {
  return RangeKey{file.drive, file.head.value_or(""), offset, length};
}

void RangeReader::promote(const FileEntry& file, std::int64_t offset, SharedBytes bytes,
                          const std::optional<std::string>& generation) const {
  const auto length = static_cast<std::int64_t>(bytes->size());
  layers_.memory.insert(std::move(bytes), keyOf(file, offset, length), generation);
}

}  // namespace kessa
