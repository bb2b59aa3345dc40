#include "platform/AtomicFile.h"

#include "platform/PrivateFiles.h"

namespace kessa {

void AtomicFile::replace(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
  PrivateFiles().replace(path, bytes, PrivateFiles::Durability::durable, mode);
}

}  // namespace kessa
