// Unpacking a release archive (a tar file, compressed or not) with libarchive into a folder of
// its own, refusing any entry that could reach outside that folder or gain privileges: absolute
// names, ".." components, symbolic links whose target leaves the folder, hard links to names
// outside it, device files, FIFOs and sockets, set-user-id and set-group-id bits. Links already
// unpacked are never followed by later entries. Stateless; safe for concurrent use on different
// folders.
#pragma once

#include <filesystem>
#include <stop_token>

namespace varnex {

struct ReleaseArchive {
  // Unpacks `archive` into `folder`, which must exist and be empty. Throws std::filesystem::
  // filesystem_error when `folder` cannot be resolved; kessa::KessaFailure
  // (kInvalidData, naming the entry) at the first refused or unreadable entry, with the entries
  // before it left in `folder` for the caller to remove; kessa::Cancelled when `stop` asks.
  static void unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     std::stop_token stop = {});
};

}  // namespace varnex
