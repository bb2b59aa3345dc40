/*
 * Records which of three kinds of location a folder stands for and joins names into the path of a
 * drive's range-cache folder, with no file system call of its own. The factories only store kind
 * and folder; directory() switches on the kind, and only mountsRoot looks at the drive text,
 * through driveFolderName().
 */
#include "KessaCore/caches/ContentCacheLocation.h"

#include <stdexcept>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/records/KessaIdentity.h"
#include "platform/Sha256.h"

namespace kessa {

ContentCacheLocation ContentCacheLocation::mountsRoot(std::filesystem::path root) {
  return ContentCacheLocation(Kind::mountsRoot, std::move(root));
}

ContentCacheLocation ContentCacheLocation::driveDirectory(std::filesystem::path folder) {
  return ContentCacheLocation(Kind::driveDirectory, std::move(folder));
}

ContentCacheLocation ContentCacheLocation::managed(std::filesystem::path supportDirectory) {
  return ContentCacheLocation(Kind::managed, std::move(supportDirectory));
}

std::filesystem::path ContentCacheLocation::directory(std::string_view drive) const {
  switch (kind_) {
    case Kind::mountsRoot:
      return folder_ / driveFolderName(drive) / CacheDirectory::kContentFolderName;
    case Kind::driveDirectory:
      return folder_ / CacheDirectory::kContentFolderName;
    case Kind::managed:
      // Leaves the switch for the throw below, which also ends the function for a value outside
      // the enumeration.
      break;
  }
  throw std::logic_error("The managed cache location has no drive folder of its own.");
}

std::string ContentCacheLocation::driveFolderName(std::string_view drive) {
  if (KessaIdentity::uuid(drive)) return std::string(drive);
  return Sha256::hex(drive);
}

}  // namespace kessa
