// Replaces a file in one step, so that readers see the old content or the new, never a part.
// Stateless; safe for concurrent use (concurrent writers of one file must be serialised by their
// callers: the last rename wins).
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/Bytes.h"

namespace kessa {

class AtomicFile {
 public:
  // Whether the new content reaches the disk before the rename. Files that are checked on every
  // use or rebuilt when torn (range files and previews, named by their digest; pool accounts)
  // need only the atomic rename: after a crash they are found damaged or stale and are handled
  // as such, so the flush would only slow down every store.
  enum class Flush { toDisk, none };

  // Writes `bytes` to a new temporary file beside `path`, created with `mode` from the start,
  // flushes it to disk unless `flush` says none, renames it over `path` and, when flushed,
  // flushes the folder too: PrivateFiles::replace. The parent folder must exist. Throws
  // std::system_error; on failure before the rename `path` is untouched and no temporary file
  // is left behind.
  static void replace(const std::filesystem::path& path, ByteView bytes, mode_t mode = 0600,
                      Flush flush = Flush::toDisk);
};

}  // namespace kessa
