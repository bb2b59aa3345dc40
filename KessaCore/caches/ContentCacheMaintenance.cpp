#include "KessaCore/caches/ContentCacheMaintenance.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/client/KessaIdentity.h"
#include "platform/FileFacts.h"
#include "platform/FolderListing.h"
#include "platform/Sha256.h"

namespace kessa {

std::vector<std::filesystem::path> ContentCacheMaintenance::directories(
    const std::filesystem::path& root) {
  if (!FileFacts::ifPresent(root)) return {};
  CacheDirectory::requireDirectory(root);
  std::vector<std::filesystem::path> result;
  for (std::filesystem::path& entry : FolderListing::entries(root)) {
    const std::string name = entry.filename().string();
    if (!KessaIdentity::uuid(name) && !Sha256::isHexDigest(name)) continue;
    if (FileFacts::of(entry).kind == FileKind::directory) result.push_back(std::move(entry));
  }
  return result;
}

void ContentCacheMaintenance::clearDirectories(const std::filesystem::path& root) {
  for (const std::filesystem::path& folder : directories(root)) {
    const CacheDirectory drive(folder);
    drive.locked([&] {
      // The new generation comes first, so nobody stores into the folder with the old one.
      drive.advanceGeneration();
      for (const std::filesystem::path& file : drive.files()) {
        if (::unlink(file.c_str()) != 0) {
          throw std::system_error(errno, std::generic_category(), file.string());
        }
      }
    });
  }
}

}  // namespace kessa
