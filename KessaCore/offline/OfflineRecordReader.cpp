/*
 * Turns a copy folder on disk into checked in-memory revisions. Control runs from a small pointer
 * or marker file, which supplies a checksum, to recordRevision, where the record file is hashed,
 * decoded, verified and cached; record and retainedRevisions both end there. The reader keeps no
 * state beyond the cache and file system it borrows.
 */
#include "KessaCore/offline/OfflineRecordReader.h"

#include <unistd.h>

#include "KessaCore/caches/CacheDirectory.h"
#include "KessaCore/offline/OfflinePointer.h"
#include "KessaCore/offline/UnverifiableCopy.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRevisionPrefix = "copy-";

}  // namespace

bool OfflineRecordReader::present(const fs::path& path) const {
  try {
    return files_.stat(path, false).has_value();
  } catch (const std::system_error& error) {
    // A path below a plain file fails with ENOTDIR and counts as absent. Other errors go up, so
    // that a folder that cannot be examined is not mistaken for a missing copy.
    if (error.code() == std::errc::not_a_directory) return false;
    throw;
  }
}

std::optional<OfflineRevision> OfflineRecordReader::record(const fs::path& copyFolder) const {
  if (!present(copyFolder)) return std::nullopt;
  // present also accepts a link or a plain file, so the kind is checked before anything below the
  // folder is opened.
  CacheDirectory::requireDirectory(copyFolder, files_);
  const fs::path ready = copyFolder / "ready.json";
  if (!present(ready)) return std::nullopt;
  const auto pointer = json::decode<OfflinePointer>(
      json::parse(PrivateFiles(files_).read(ready, kMaximumPointerBytes)));
  // The revision is text from disk that becomes part of a path. Checking it first keeps a value
  // such as "../x" out of the join below.
  if (!Uuid::parse(pointer.revision)) throw unverifiableCopy();
  // The folder is named by the revision exactly as stored, whatever its letter case.
  fs::path folder = copyFolder / (std::string(kRevisionPrefix) + pointer.revision);
  CacheDirectory::requireDirectory(folder, files_);
  auto verified = recordRevision(folder, pointer.checksum);
  return OfflineRevision{std::move(verified), std::move(folder)};
}

std::shared_ptr<const OfflineRecord> OfflineRecordReader::recordRevision(
    const fs::path& revisionFolder, const std::string& checksum) const {
  CacheDirectory::requireDirectory(revisionFolder, files_);
  const fs::path file = revisionFolder / "record.json";
  std::optional<FileFacts> facts;
  try {
    facts = files_.stat(file, false);
  } catch (const std::system_error&) {
    throw unverifiableCopy();
  }
  // The mask 077 covers the group and other bits: mode 0600 leaves 0 and passes, 0640 leaves 040
  // and is refused.
  if (!facts || facts->kind != FileKind::regular || facts->owner != ::getuid() ||
      (facts->permissions & 077) != 0) {
    throw unverifiableCopy();
  }
  const std::string key = file.string();
  const std::string fileStamp = stamp(checksum, *facts);
  // The stamp starts with the expected checksum, so a hit also means that the cached record was
  // hashed against this same checksum.
  if (auto cached = metadata_.get(key, fileStamp)) return cached;

  const Bytes bytes = PrivateFiles(files_).read(file, kMaximumRecordBytes);
  // The bytes are hashed before they are parsed, and the same buffer is then decoded, so a change
  // on disk in between has no effect.
  if (Sha256::hex(ByteView(bytes)) != checksum) throw unverifiableCopy();
  auto decoded =
      std::make_shared<const OfflineRecord>(json::decode<OfflineRecord>(json::parse(bytes)));
  // Must come before the put, so that an inconsistent record never enters the cache.
  decoded->verify();
  metadata_.put(key, fileStamp, decoded, static_cast<std::int64_t>(bytes.size()));
  return decoded;
}

std::vector<OfflineRevision> OfflineRecordReader::retainedRevisions(const fs::path& copyFolder,
                                                                    const fs::path& current) const {
  std::vector<OfflineRevision> retained;
  for (const fs::path& item : files_.list(copyFolder)) {
    const std::string name = item.filename().string();
    // The prefix test must precede substr, which throws std::out_of_range for a name shorter than
    // the prefix.
    if (item.filename() == current.filename() || !name.starts_with(kRevisionPrefix) ||
        !Uuid::parse(std::string_view(name).substr(kRevisionPrefix.size()))) {
      continue;
    }
    const fs::path marker = item / "retained.json";
    if (!present(marker)) continue;
    const auto checksum = json::decode<std::string>(
        json::parse(PrivateFiles(files_).read(marker, kMaximumPointerBytes)));
    retained.push_back(OfflineRevision{recordRevision(item, checksum), item});
  }
  return retained;
}

std::vector<fs::path> OfflineRecordReader::recordFolders(const fs::path& identityFolder) const {
  std::vector<fs::path> folders;
  for (const fs::path& item : files_.list(identityFolder)) {
    if (Sha256::isHexDigest(item.filename().string())) folders.push_back(item);
  }
  return folders;
}

std::string OfflineRecordReader::stamp(const std::string& checksum, const FileFacts& facts) {
  std::string text = checksum;
  // The colon keeps neighbouring numbers apart: device 1 with inode 23 and device 12 with inode 3
  // would both read "123" without it.
  const auto append = [&](auto number) { text += ':' + std::to_string(number); };
  append(facts.device);
  append(facts.inode);
  append(facts.size);
  append(facts.modifiedAt.tv_sec);
  append(facts.modifiedAt.tv_nsec);
  append(facts.changedAt.tv_sec);
  append(facts.changedAt.tv_nsec);
  return text;
}

}  // namespace kessa
