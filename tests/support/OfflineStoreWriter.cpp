/*
 * Builds a record and its content for a file or a folder, then commits both as a new revision on
 * disk. The two keep methods differ only in how they fill the record and name the content folders;
 * both end in commit, which holds the store lock throughout. Content and hashes are written first,
 * then the record, and the pointer file last, so the pointer does not name a revision that is
 * still being written.
 */
#include "tests/support/OfflineStoreWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "KessaCore/caches/CacheDirectory.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "platform/UnicodeText.h"
#include "platform/Uuid.h"

namespace kessa::testing {
namespace {

namespace fs = std::filesystem;

void writeAll(FileSystem& files, const UniqueFd& fd, std::string_view bytes) {
  files.write(fd.get(), ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
              -1);
}

// Turns each pair of hex digits into one byte, so the 64 digits of a SHA-256 become 32 bytes;
// "0aff" would give 10 and 255.
Bytes rawDigest(std::string_view bytes) {
  const std::string hex = Sha256::hex(bytes);
  Bytes raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    raw.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return raw;
}

}  // namespace

OfflineStoreWriter::Written OfflineStoreWriter::keepFile(
    const FileEntry& entry, std::string_view content, double savedAt,
    std::vector<OfflineDirectory> directories) {
  const OfflineRecord record{
      .copy = {.entry = entry, .savedAt = Date{savedAt}, .checksum = Sha256::hex(content)},
      .directories = std::move(directories),
  };
  // The empty name puts the content straight into the revision folder, while a folder copy gives
  // each member its own subfolder.
  return commit(entry.inode, record, {{"", std::string(content)}});
}

OfflineStoreWriter::Written OfflineStoreWriter::keepFolder(
    const FileEntry& folder, const std::vector<File>& files, double savedAt,
    std::vector<OfflineDirectory> directories) {
  std::vector<File> ordered = files;
  // The checksum below depends on the order of the files, so sorting by path makes it independent
  // of the order the caller lists them in. Files whose paths compare equal keep the caller's
  // order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const File& first, const File& second) {
    return UnicodeText::canonicalOrder(first.entry.path, second.entry.path) < 0;
  });
  Sha256 checksum;
  std::map<std::string, FileEntry> members;
  std::vector<std::pair<std::string, std::string>> contents;
  std::int64_t totalBytes = 0;
  for (const File& file : ordered) {
    checksum.update(file.entry.path);
    // The explicit length is needed because a view made from the bare literal would stop at the
    // zero byte and be empty. The zero byte parts the path from the content hash.
    checksum.update(std::string_view("\0", 1));
    checksum.update(Sha256::hex(file.content));
    checksum.update(std::string_view("\n"));
    // The same key names the member in the record and its content subfolder, which is what ties
    // the two together.
    const std::string key = Sha256::hex(file.entry.inode);
    members.emplace(key, file.entry);
    contents.emplace_back(key, file.content);
    // The total comes from the sizes the entries state, not from the content lengths, so a fixture
    // needs the two to agree.
    totalBytes += file.entry.size;
  }
  const OfflineRecord record{
      .copy = {.entry = folder,
               .savedAt = Date{savedAt},
               .checksum = checksum.finishHex(),
               .fileCount = static_cast<std::int64_t>(files.size()),
               .totalBytes = totalBytes},
      .directories = std::move(directories),
      .members = std::move(members),
  };
  return commit(folder.inode, record, contents);
}

OfflineStoreWriter::Written OfflineStoreWriter::commit(
    std::string_view inode, const OfflineRecord& record,
    const std::vector<std::pair<std::string, std::string>>& contents) {
  FileSystem& files = store_.fileSystem();
  const PrivateFiles privateFiles(files);
  return store_.locked(identity_, [&] {
    const fs::path copyFolder = store_.folder(identity_, inode);
    CacheDirectory::privateFolder(copyFolder, privateFiles);
    // A random name gives each commit its own folder, so earlier revisions keep their files.
    const fs::path revisionFolder = copyFolder / ("copy-" + Uuid::random().text());
    CacheDirectory::privateFolder(revisionFolder, privateFiles);
    for (const auto& [subfolder, bytes] : contents) {
      const fs::path contentFolder =
          subfolder.empty() ? revisionFolder : revisionFolder / subfolder;
      CacheDirectory::privateFolder(contentFolder, privateFiles);
      writeBlocks(contentFolder, bytes, files);
    }
    const std::string encoded = json::write(record.toJson());
    writeAll(files, OfflineFiles::open(revisionFolder / "record.json", true, files), encoded);
    // Taken over the very text written to record.json, since encoding the record again need not be
    // relied on to give the same bytes.
    const std::string checksum = OfflineFiles::digest(std::string_view(encoded));

    // This must run before ready.json is replaced, because that file is the only place here that
    // tells which revision was current. The first commit of a copy finds no pointer and marks
    // nothing.
    if (const fs::path ready = copyFolder / "ready.json"; fs::exists(ready)) {
      const auto current =
          json::decode<OfflinePointer>(json::parse(privateFiles.read(ready, 4096)));
      privateFiles.writeJson(Json(current.checksum),
                             copyFolder / ("copy-" + current.revision) / "retained.json",
                             PrivateFiles::Durability::durable);
    }
    // Drops the five characters of "copy-", so "copy-12ab" is stored as "12ab"; the retained.json
    // path above puts the prefix back.
    const std::string revision = revisionFolder.filename().string().substr(5);
    privateFiles.writeJson(OfflinePointer{revision, checksum}, copyFolder / "ready.json",
                           PrivateFiles::Durability::durable);
    OfflineFiles::syncDirectory(copyFolder, files);
    return Written{copyFolder, revisionFolder, checksum};
  });
}

void OfflineStoreWriter::writeBlocks(const fs::path& folder, std::string_view bytes,
                                     FileSystem& files) {
  const UniqueFd content = OfflineFiles::open(folder / "content", true, files);
  const UniqueFd hashes = OfflineFiles::open(folder / "hashes", true, files);
  writeAll(files, content, bytes);
  // Each block adds one 32-byte digest, so the digest of block n starts at byte 32 * n of
  // "hashes". The last block may be short: two full blocks and one more byte give three digests,
  // and empty content leaves "hashes" empty.
  for (std::size_t start = 0; start < bytes.size();
       start += static_cast<std::size_t>(OfflineBlockFile::kBlockSize)) {
    const Bytes digest =
        rawDigest(bytes.substr(start, static_cast<std::size_t>(OfflineBlockFile::kBlockSize)));
    writeAll(files, hashes,
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
}

// With seed 0, byte 1 is 31 and byte 4096 is 1, where i * 31 alone would give 0 again as at the
// start. Only the seed modulo 256 matters, so seeds 0 and 256 give the same bytes.
std::string OfflineStoreWriter::pattern(std::int64_t size, int seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Varies within each block and from block to block, so a misplaced block cannot pass.
    bytes[i] = static_cast<char>((i * 31 + i / 4096 + static_cast<std::size_t>(seed) * 7) & 0xff);
  }
  return bytes;
}

OfflineDirectory OfflineStoreWriter::listing(const FileEntry& folder,
                                             std::vector<FileEntry> children) {
  return OfflineDirectory{.entry = folder, .children = std::move(children)};
}

}  // namespace kessa::testing
