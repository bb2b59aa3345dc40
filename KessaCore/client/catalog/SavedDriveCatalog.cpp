#include "KessaCore/client/catalog/SavedDriveCatalog.h"

#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "platform/PrivateFiles.h"

namespace kessa {

SavedDriveCatalog::SavedDriveCatalog(const std::filesystem::path& support,
                                     std::string_view identity)
    : file_(support / kFolderName / (std::string(identity) + ".json")) {}

bool SavedDriveCatalog::exists() const {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(file_, ignored));
}

void SavedDriveCatalog::save(const DriveCatalog& catalog) const {
  CacheDirectory::privateFolder(file_.parent_path());
  PrivateFiles().writeJson(catalog, file_, PrivateFiles::Durability::durable);
}

DriveCatalog SavedDriveCatalog::load() const {
  CacheDirectory::requireDirectory(file_.parent_path());
  DriveCatalog catalog =
      json::decode<DriveCatalog>(json::parse(PrivateFiles().read(file_, kMaximumFileBytes)));
  catalog.validate();
  catalog.offline = true;
  return catalog;
}

void SavedDriveCatalog::forget() const {
  if (!exists()) return;
  CacheDirectory::requireDirectory(file_.parent_path());
  std::filesystem::remove(file_);
}

}  // namespace kessa
