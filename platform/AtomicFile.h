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
  // Writes `bytes` to a new temporary file beside `path`, created with `mode` from the start,
  // flushes it to disk, renames it over `path` and flushes the folder: PrivateFiles::replace,
  // durable. The parent folder must exist. Throws std::system_error; on failure before the
  // rename `path` is untouched and no temporary file is left behind.
  static void replace(const std::filesystem::path& path, ByteView bytes, mode_t mode = 0600);
};

}  // namespace kessa
