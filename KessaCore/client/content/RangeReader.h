// The read road of one client: a byte range of one file version is served from the in-memory
// range cache, then the offline copies (when the caller allows them), then the disk range cache,
// and last the service; bytes found lower down are promoted into memory, bytes fetched are kept
// in memory by the memory cache and handed to the disk cache's store thread once the readers
// have them. Each read takes its drive's cache generation once and passes it with every lookup and
// store, so bytes fetched before a cache clear are neither served nor stored after it, however
// late their store runs. Readers of the same bytes share one fetch. A read of a version whose
// fetched bytes wait to be stored, or are being stored, skips the disk: it does not queue at the
// disk's locks behind those stores. While memory keeps nothing (under pressure), a read of bytes
// fetched already takes them on their way to the disk (RangeCache), or from the disk when their
// store ended after the read looked there: they are not fetched again.
//
// Safe for concurrent use: constant after construction; the caches and metrics it reaches
// synchronize themselves. What the layers name must outlive the reader, and the reader must
// outlive every fetch the memory cache runs for it (the owner destroys the memory cache first).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/RangeCache.h"
#include "KessaCore/network/NetworkMetrics.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"
#include "platform/SharedBytes.h"

namespace kessa {

class RangeReader {
 public:
  // The most one read moves.
  static constexpr std::int64_t kMaximumLength = 8'388'608;

  // The places a read looks in, fastest first; `disk` and `offline` may be absent.
  struct Layers {
    RangeCache& memory;
    const OfflineFiles* offline = nullptr;
    DiskRangeCache* disk = nullptr;
    NetworkMetrics& metrics;
  };
  // Sends the content read of `length` bytes of `file` from `offset` (ContentQuery::read) and
  // returns the reply body, cut one byte past `length` when it is longer; throws what the
  // request path throws. Called from the memory cache's fetch threads.
  using Request = std::function<Bytes(const FileEntry& file, std::int64_t offset,
                                      std::int64_t length, std::stop_token stop)>;
  // The 64-digit journal identity of a drive, which names its offline copies.
  using Identity = std::function<std::string(std::string_view drive)>;

  RangeReader(Layers layers, Identity identity, Request request);

  // The bytes of `file` at its head from `offset`: `length` of them, fewer where the file's
  // size ends first, none from `size` on or for a length of 0 (then nothing is looked at).
  // Throws KessaFailure 400 "Invalid file range (maximum 8 MiB per request)." for a negative
  // offset, a length outside 0...kMaximumLength or an end past the 64-bit range; the offline
  // store's failures when `allowOffline` (422 for a copy that does not verify: the read does
  // not go on); KessaFailure 503 "The server returned an incomplete file range." for a reply of
  // another length; the request path's failures unchanged; Cancelled.
  Bytes readRanges(const FileEntry& file, std::int64_t offset, std::int64_t length,
                   bool allowOffline, std::stop_token stop) const;

  // The same range from memory, the offline copies and the disk only: none when they cannot
  // serve all of it, when the file has no head, or for a negative offset or length or an end
  // past the 64-bit range; empty bytes for a length of 0. Not clipped to the size, no 8 MiB
  // bound. Never sends a request and never throws (the offline store's failures are passed over).
  std::optional<Bytes> cachedRead(const FileEntry& file, std::int64_t offset,
                                  std::int64_t length) const;
  // As cachedRead, with the bytes copied into the front of `into` (a hit of memory without a
  // buffer of its own): their count, or none as cachedRead gives none.
  // REQUIRES: into.size() >= length.
  std::optional<std::size_t> cachedReadInto(const FileEntry& file, std::int64_t offset,
                                            std::int64_t length,
                                            std::span<std::uint8_t> into) const;

  // The offline layer: the part of the kept copy's verified blocks inside the range, every
  // block promoted whole into memory under `generation`; empty bytes for a kept copy with no
  // block there; none when the file has no head, there is no offline store or no copy of this
  // version is kept. Throws the offline store's failures and Cancelled.
  std::optional<Bytes> cachedOfflineRead(const FileEntry& file, std::int64_t offset,
                                         std::int64_t length,
                                         const std::optional<std::string>& generation,
                                         std::stop_token stop) const;

  // The drive's current disk-cache generation, recorded in the memory cache as well (a new one
  // empties the drive's memory ranges); a fresh random UUID text when the disk cache cannot read
  // it. None, with the memory cache untouched, when there is no disk cache.
  std::optional<std::string> refreshCacheGeneration(const std::string& drive) const;

 private:
  // cachedRead's road; with a non-empty `into`, a hit of memory is copied into it and counted in
  // `placed` (the bytes returned are then empty).
  std::optional<Bytes> cached(const FileEntry& file, std::int64_t offset, std::int64_t length,
                              std::span<std::uint8_t> into,
                              std::optional<std::size_t>& placed) const;
  // One gap of a read (the disk, looked at first by the read, did not hold it) from the
  // service, then stored on disk once its readers have it; a file without head is stored
  // nowhere.
  RangeCache::Fetched fetch(const FileEntry& file, const std::optional<std::string>& generation,
                            std::int64_t offset, std::int64_t length, std::stop_token stop) const;
  // Whether a read of `key` would go to the disk cache next: there is one, no offline copy is
  // looked at first and memory lacks the range. Such a read takes the generation and the stored
  // pieces in one opening of the disk cache (refreshWithFragments), which is the same as asking
  // for them one after the other with nothing in between.
  bool diskFirst(const RangeKey& key, bool offlineAllowed) const;
  // refreshCacheGeneration() of `key`'s drive, with the stored pieces of `key` under that
  // generation put in `stored`.
  std::string refreshWithFragments(
      const RangeKey& key,
      std::optional<std::vector<DiskRangeCache::SharedFragment>>& stored) const;
  // Records the generation read (a fresh random UUID text for none) in memory and returns it.
  std::string recordGeneration(std::optional<std::string> generation,
                               const std::string& drive) const;
  static RangeKey keyOf(const FileEntry& file, std::int64_t offset, std::int64_t length);
  void promote(const FileEntry& file, std::int64_t offset, SharedBytes bytes,
               const std::optional<std::string>& generation) const;

  // Constant after construction.
  const Layers layers_;
  const Identity identity_;
  const Request request_;
};

}  // namespace kessa
