/*
 * Keeps a drive list in one JSON file per identity and reads it back for use without the service.
 * Loading checks the folder first, then reads with a size limit, decodes and validates, so a
 * caller gets a complete catalog or an exception.
 */
#include "KessaCore/client/catalog/SavedDriveCatalog.h"

#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "platform/PrivateFiles.h"

namespace kessa {

SavedDriveCatalog::SavedDriveCatalog(const std::filesystem::path& support,
                                     std::string_view identity, FileSystem& files)
    : file_(support / kFolderName / (std::string(identity) + ".json")), files_(&files) {}

bool SavedDriveCatalog::exists() const {
  try {
    return files_->stat(file_, false).has_value();
  } catch (const std::system_error&) {
    return false;
  }
}

void SavedDriveCatalog::save(const DriveCatalog& catalog) const {
  const PrivateFiles files(*files_);
  CacheDirectory::privateFolder(file_.parent_path(), files);
  files.writeJson(catalog, file_, PrivateFiles::Durability::durable);
}

DriveCatalog SavedDriveCatalog::load() const {
  CacheDirectory::requireDirectory(file_.parent_path(), *files_);
  DriveCatalog catalog =
      json::decode<DriveCatalog>(json::parse(PrivateFiles(*files_).read(file_, kMaximumFileBytes)));
  catalog.validate();
  // Set after decoding, so it replaces whatever flag the file carries.
  catalog.offline = true;
  return catalog;
}

void SavedDriveCatalog::forget() const {
  // Returning here also keeps a missing folder from being reported as an error when there is
  // nothing to remove.
  if (!exists()) return;
  CacheDirectory::requireDirectory(file_.parent_path(), *files_);
  try {
    files_->unlink(file_, false);
  } catch (const std::system_error& failure) {
    // Gone meanwhile: forgotten all the same.
    if (failure.code() != std::errc::no_such_file_or_directory) throw;
  }
}

}  // namespace kessa
