// Unpacking a release archive (a tar file, compressed or not) with libarchive into a folder of
// its own, refusing any entry that could reach outside that folder or gain privileges: absolute
// names, ".." components, symbolic links whose target leads outside the folder (followed through
// the links unpacked before them, as the kernel will: ReleaseTree), hard links to anything but a
// file unpacked before them, entries beneath a link or a file, an entry named twice (but a
// folder), device files, FIFOs and sockets, set-user-id and set-group-id bits. Releases hold
// links (a library's names for its one file), so links are kept, not refused. The bytes
// unpacked are bounded, and an entry that would pass the bound is refused before it is
// written. Stateless; safe for concurrent use on different folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace varnex {

struct ReleaseArchive {
  // The most bytes of file content a release may unpack to (the largest archive the feed may
  // name).
  static constexpr std::int64_t kMaxUnpackedBytes = std::int64_t{4} << 30;

  // Unpacks `archive` into `folder`, which must exist and be empty. Throws std::filesystem::
  // filesystem_error when `folder` cannot be resolved; kessa::KessaFailure at the first entry
  // that cannot be unpacked, with the entries before it left in `folder` for the caller to
  // remove: kInvalidData (naming the entry) when it is refused or unreadable or the content
  // passes kMaxUnpackedBytes, kNoSpace when it would not fit in the space free on the folder's
  // file system at the start or cannot be written; kessa::Cancelled when `stop` asks.
  static void unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     std::stop_token stop = {});

  // unpack() with another bound than kMaxUnpackedBytes, calling `afterEach` after every entry
  // it wrote (the fuzz target checks the folder there).
  static void unpackForTesting(const std::filesystem::path& archive,
                               const std::filesystem::path& folder, std::int64_t maxBytes,
                               const std::function<void()>& afterEach);
};

}  // namespace varnex
