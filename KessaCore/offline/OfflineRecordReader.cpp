#include "KessaCore/offline/OfflineRecordReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/offline/OfflinePointer.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRevisionPrefix = "copy-";

// Whether anything, a dangling symbolic link included, stands at `path`.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

}  // namespace

std::optional<OfflineRevision> OfflineRecordReader::record(const fs::path& copyFolder) const {
  if (!present(copyFolder)) return std::nullopt;
  CacheDirectory::requireDirectory(copyFolder);
  const fs::path ready = copyFolder / "ready.json";
  if (!present(ready)) return std::nullopt;
  const auto pointer = json::decode<OfflinePointer>(
      json::parse(ManagedCacheStore::read(ready, kMaximumPointerBytes)));
  if (!Uuid::parse(pointer.revision)) throw unverifiableCopy();
  // The folder is named by the revision exactly as stored, whatever its letter case.
  fs::path folder = copyFolder / (std::string(kRevisionPrefix) + pointer.revision);
  CacheDirectory::requireDirectory(folder);
  auto verified = recordRevision(folder, pointer.checksum);
  return OfflineRevision{std::move(verified), std::move(folder)};
}

std::shared_ptr<const OfflineRecord> OfflineRecordReader::recordRevision(
    const fs::path& revisionFolder, const std::string& checksum) const {
  CacheDirectory::requireDirectory(revisionFolder);
  const fs::path file = revisionFolder / "record.json";
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
    throw unverifiableCopy();
  }
  const std::string key = file.string();
  const std::string fileStamp = stamp(checksum, status);
  if (auto cached = metadata_.get(key, fileStamp)) return cached;

  const Bytes bytes = ManagedCacheStore::read(file, kMaximumRecordBytes);
  if (Sha256::hex(ByteView(bytes)) != checksum) throw unverifiableCopy();
  auto decoded =
      std::make_shared<const OfflineRecord>(json::decode<OfflineRecord>(json::parse(bytes)));
  decoded->verify();
  metadata_.put(key, fileStamp, decoded, static_cast<std::int64_t>(bytes.size()));
  return decoded;
}

std::vector<OfflineRevision> OfflineRecordReader::retainedRevisions(const fs::path& copyFolder,
                                                                    const fs::path& current) const {
  std::vector<OfflineRevision> retained;
  for (const fs::directory_entry& item : fs::directory_iterator(copyFolder)) {
    const std::string name = item.path().filename().string();
    if (item.path().filename() == current.filename() || !name.starts_with(kRevisionPrefix) ||
        !Uuid::parse(std::string_view(name).substr(kRevisionPrefix.size()))) {
      continue;
    }
    const fs::path marker = item.path() / "retained.json";
    if (!present(marker)) continue;
    const auto checksum = json::decode<std::string>(
        json::parse(ManagedCacheStore::read(marker, kMaximumPointerBytes)));
    retained.push_back(OfflineRevision{recordRevision(item.path(), checksum), item.path()});
  }
  return retained;
}

std::vector<fs::path> OfflineRecordReader::recordFolders(const fs::path& identityFolder) {
  std::vector<fs::path> folders;
  for (const fs::directory_entry& item : fs::directory_iterator(identityFolder)) {
    if (Sha256::isHexDigest(item.path().filename().string())) folders.push_back(item.path());
  }
  return folders;
}

std::string OfflineRecordReader::stamp(const std::string& checksum, const struct stat& status) {
  std::string text = checksum;
  const auto append = [&](auto number) { text += ':' + std::to_string(number); };
  append(status.st_dev);
  append(status.st_ino);
  append(status.st_size);
  append(status.st_mtim.tv_sec);
  append(status.st_mtim.tv_nsec);
  append(status.st_ctim.tv_sec);
  append(status.st_ctim.tv_nsec);
  return text;
}

}  // namespace kessa
