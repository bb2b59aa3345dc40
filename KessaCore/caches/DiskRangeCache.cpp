#include "KessaCore/caches/DiskRangeCache.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/caches/ManagedRangeLayout.h"
#include "KessaCore/caches/PerDriveRangeLayout.h"
#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<const DiskRangeLayout> makeLayout(const ContentCacheLocation& location,
                                                  std::int64_t limit, const VolumeFacts& volumes,
                                                  FileSystem& files) {
  if (location.kind() == ContentCacheLocation::Kind::managed) {
    return std::make_unique<ManagedRangeLayout>(
        ManagedCacheStore(location.folder(), volumes, Clock::system(), files));
  }
  return std::make_unique<PerDriveRangeLayout>(location, limit, volumes, files);
}

// The name of the file that stores `data` as the range of `key`: its digest takes a while, so it
// is taken outside the locks.
std::string fileNameOf(const RangeKey& key, ByteView data) {
  return RangeFileName{key.offset, key.length, Sha256::hex(data)}.text();
}

// The end of `key`'s range when the key may name stored bytes at all.
std::optional<std::int64_t> endOf(const RangeKey& key) {
  if (key.offset < 0 || key.length < 1 || key.length > RangeFileName::kMaximumLength) {
    return std::nullopt;
  }
  return RangeFileName{key.offset, key.length, {}}.end();
}

// Tells the kept listings of a version folder what a writer put into it once the writer is done
// with it, also when it failed part way: a name it did not put there only names a file that is
// not there, which the readers pass over.
class ListingUpdate {
 public:
  ListingUpdate(const VersionFolderListings& listings, fs::path folder, FileSystem& files)
      : listings_(listings),
        folder_(std::move(folder)),
        files_(files),
        before_(FileStamp::ifPresent(folder_, files_)) {}
  ~ListingUpdate() {
    try {
      listings_.stored(folder_, before_, names_, files_);
    } catch (...) {
      // The next read lists the folder itself.
    }
  }
  ListingUpdate(const ListingUpdate&) = delete;
  ListingUpdate& operator=(const ListingUpdate&) = delete;

  // `name` was put into the folder, or is about to be.
  void add(std::string name) { names_.push_back(std::move(name)); }

 private:
  const VersionFolderListings& listings_;
  const fs::path folder_;
  FileSystem& files_;
  const std::optional<FileStamp> before_;
  std::vector<std::string> names_;
};

struct Candidate {
  fs::path path;
  RangeFileName name;
  std::int64_t end;
  FileStamp stamp;
};

}  // namespace

std::optional<FileStamp> DiskRangeCache::regularStamp(const fs::path& path) const {
  try {
    const std::optional<FileFacts> facts = files_.files().stat(path, false);
    if (!facts || facts->kind != FileKind::regular) return std::nullopt;
    return FileStamp::of(*facts);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<ReadBuffer> DiskRangeCache::verifiedContent(const fs::path& file,
                                                          const RangeFileName& name,
                                                          const FileStamp& stamp) const {
  try {
    // Bounded by the promised length: a larger file is refused without being loaded.
    ReadBuffer bytes = files_.readBuffer(file, name.length);
    if (static_cast<std::int64_t>(bytes.size()) != name.length) return std::nullopt;
    if (checked_.find(file, stamp)) return bytes;
    if (Sha256::hex(bytes.view()) != name.digest) return std::nullopt;
    checked_.keep(file, stamp, true);
    return bytes;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool DiskRangeCache::holdsBytes(const fs::path& file, ByteView data) const {
  try {
    const ReadBuffer stored = files_.readBuffer(file, static_cast<std::int64_t>(data.size()));
    return std::ranges::equal(stored.view(), data);
  } catch (const std::system_error&) {
    return false;
  }
}

DiskRangeCache::DiskRangeCache(ContentCacheLocation location, std::string_view endpoint,
                               std::string_view token, std::int64_t limit, const Clock& clock,
                               const VolumeFacts& volumes, FileSystem& files)
    : realm_(Sha256::hexJoined(endpoint, token)),
      layout_(makeLayout(location, limit, volumes, files)),
      clock_(clock),
      files_(files),
      stores_([this](const std::vector<RangeStoreQueue::Store>& batch,
                     const std::function<bool()>& readsNext) {
        return storeBatch(batch, readsNext);
      }) {}

DiskRangeCache::~DiskRangeCache() = default;

void DiskRangeCache::withDrive(std::string_view drive, bool mutating,
                               const std::function<void(DiskRangeLayout::Drive&)>& body) const {
  // Reads of this process go before the stores handed over for later.
  std::optional<RangeStoreQueue::Read> reading;
  if (!mutating) reading.emplace(stores_);
  try {
    layout_->withDrive(drive, mutating, body);
  } catch (const std::exception&) {
    // A failure of the cache is a miss, or a store that did not happen.
  }
}

fs::path DiskRangeCache::versionFolder(const CacheDirectory& folder, std::string_view drive,
                                       std::string_view version) const {
  return folder.contentFolder() / realm_ / Sha256::hexJoined(drive, version);
}

std::optional<FileStamp> DiskRangeCache::generationStamp(const fs::path& file) const {
  try {
    return FileStamp::ifPresent(file, files_.files()).value_or(FileStamp{});
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void DiskRangeCache::keepGeneration(const fs::path& file, const std::optional<FileStamp>& stamp,
                                    const std::optional<std::string>& generation) const {
  // The stamp was taken before the read: a file replaced in between is only read once more.
  if (stamp && generation) generations_.keep(file, *stamp, *generation);
}

std::optional<std::string> DiskRangeCache::generation(std::string_view drive) {
  const fs::path file = layout_->generationFile(drive);
  const std::optional<FileStamp> stamp = generationStamp(file);
  if (stamp) {
    if (std::optional<std::string> known = generations_.find(file, *stamp)) return known;
  }
  std::optional<std::string> result;
  withDrive(drive, false, [&](DiskRangeLayout::Drive& opened) { result = opened.generation(); });
  keepGeneration(file, stamp, result);
  return result;
}

std::optional<Bytes> DiskRangeCache::read(const RangeKey& key,
                                          const std::optional<std::string>& generation) {
  const std::optional<SharedBytes> found = whole(key, sharedFragments(key, generation));
  if (!found) return std::nullopt;
  return Bytes((*found)->begin(), (*found)->end());
}

std::optional<SharedBytes> DiskRangeCache::whole(const RangeKey& key,
                                                 const std::vector<SharedFragment>& fragments) {
  std::int64_t expected = key.offset;
  for (const SharedFragment& piece : fragments) {
    if (piece.offset != expected) return std::nullopt;
    expected += static_cast<std::int64_t>(piece.bytes->size());
  }
  if (fragments.empty() || expected != key.offset + key.length) return std::nullopt;
  if (fragments.size() == 1) return fragments.front().bytes;
  Bytes joined;
  joined.reserve(static_cast<std::size_t>(key.length));
  for (const SharedFragment& piece : fragments) {
    joined.insert(joined.end(), piece.bytes->begin(), piece.bytes->end());
  }
  return SharedBytes::owning(std::move(joined));
}

std::vector<DiskRangeCache::Fragment> DiskRangeCache::fragments(
    const RangeKey& key, const std::optional<std::string>& generation) {
  std::vector<Fragment> result;
  for (const SharedFragment& piece : sharedFragments(key, generation)) {
    result.push_back(Fragment{piece.offset, Bytes(piece.bytes->begin(), piece.bytes->end())});
  }
  return result;
}

std::vector<DiskRangeCache::SharedFragment> DiskRangeCache::sharedFragments(
    const RangeKey& key, const std::optional<std::string>& generation) {
  if (!endOf(key)) return {};
  std::vector<SharedFragment> result;
  withDrive(key.drive, false, [&](DiskRangeLayout::Drive& opened) {
    if (generation && *generation != opened.generation()) return;
    result = storedPieces(opened, key);
  });
  return result;
}

DiskRangeCache::Found DiskRangeCache::generationAndFragments(const RangeKey& key) {
  const fs::path file = layout_->generationFile(key.drive);
  const std::optional<FileStamp> stamp = generationStamp(file);
  Found found;
  withDrive(key.drive, false, [&](DiskRangeLayout::Drive& opened) {
    found.generation = opened.generation();
    found.fragments = storedPieces(opened, key);
  });
  keepGeneration(file, stamp, found.generation);
  return found;
}

std::vector<DiskRangeCache::SharedFragment> DiskRangeCache::storedPieces(
    DiskRangeLayout::Drive& opened, const RangeKey& key) const {
  if (!endOf(key)) return {};
  const fs::path folder = versionFolder(opened.folder(), key.drive, key.version);
  try {
    opened.folder().versionFolder(folder, false);
  } catch (const std::exception&) {
    return {};  // nothing stored for this version, or a folder that may not be read
  }
  return readFragments(key, folder, opened.entryLimit());
}

std::vector<DiskRangeCache::SharedFragment> DiskRangeCache::readFragments(
    const RangeKey& key, const fs::path& folder, std::size_t maximum) const {
  const std::int64_t end = key.offset + key.length;
  std::vector<Candidate> candidates;
  try {
    VersionFolderListings::Found listed = listings_.find(folder, key.offset, end, files_.files());
    // A folder this full is not read at all: its listing alone would cost too much.
    if (listed.entries > maximum) return {};
    // The name is checked first, so only files that could serve are examined.
    for (VersionFolderListings::Range& range : listed.overlapping) {
      fs::path path = folder / range.name;
      const std::optional<FileStamp> stamp = regularStamp(path);
      if (!stamp) continue;
      candidates.push_back({std::move(path), std::move(range.parsed), range.end, *stamp});
    }
  } catch (const std::system_error&) {
    return {};
  }

  std::vector<SharedFragment> result;
  std::int64_t position = key.offset;
  while (position < end) {
    auto best = candidates.end();
    std::optional<std::int64_t> nextStart;
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      if (it->name.offset <= position && position < it->end) {
        // The farthest reach wins; among equal reaches the one listed first.
        if (best == candidates.end() || it->end > best->end) best = it;
      } else if (it->name.offset > position && (!nextStart || it->name.offset < *nextStart)) {
        nextStart = it->name.offset;
      }
    }
    if (best == candidates.end()) {
      // Nothing covers this position: the bytes up to the next stored piece stay a gap.
      position = nextStart.value_or(end);
      continue;
    }
    const Candidate chosen = std::move(*best);
    candidates.erase(best);
    std::optional<ReadBuffer> bytes = verifiedContent(chosen.path, chosen.name, chosen.stamp);
    // A damaged file is passed over, not deleted; the next store of its range rewrites it.
    if (!bytes) continue;
    const std::int64_t stop = std::min(chosen.end, end);
    if (position == chosen.name.offset && stop == chosen.end) {
      result.push_back({position, SharedBytes::owning(std::move(*bytes))});
    } else {
      // A part is copied out, so the rest of the file is not held with it.
      const auto first = bytes->data() + (position - chosen.name.offset);
      result.push_back({position, SharedBytes::owning(Bytes(first, first + (stop - position)))});
    }
    recordUse(chosen.path);
    position = stop;
  }
  return result;
}

void DiskRangeCache::recordUse(const fs::path& file) const {
  const double now = clock_.wallSeconds();
  try {
    const std::optional<FileFacts> facts = files_.files().stat(file, false);
    if (!facts) return;  // gone: nothing to mark
    const double age = now - facts->modified;
    if (age >= 0 && age < kUseMarkInterval) return;
  } catch (const std::system_error&) {
    // An unreadable date is renewed like an old one.
  }
  try {
    files_.files().setModified(file, now);
  } catch (const std::system_error&) {
    // The mark only orders pruning; a file without it is simply pruned earlier.
  }
}

void DiskRangeCache::storeIn(DiskRangeLayout::Drive& opened, ByteView data, const RangeKey& key,
                             const std::string& name,
                             const std::optional<std::string>& generation) const {
  if (generation && *generation != opened.generation()) return;
  if (!opened.admits(key.length)) return;
  const fs::path folder = versionFolder(opened.folder(), key.drive, key.version);
  opened.folder().versionFolder(folder, true);
  const fs::path file = folder / name;
  const bool existed = files_.files().stat(file, false).has_value();
  if (existed && holdsBytes(file, data)) return;
  ListingUpdate listing(listings_, folder, files_.files());
  listing.add(name);
  opened.beginChanges();
  // Named by its digest and checked against it when served, never flushed. A new file is
  // written in place: every reader holds the drive folder's lock this store holds, so none sees
  // it half written, and one a crash tore reads as damaged until a store of its range replaces
  // it, as here, by rename (a rename per store of a run of uploads cost a metadata change each).
  if (existed) {
    files_.replace(file, data, PrivateFiles::Durability::atomic);
  } else {
    try {
      files_.overwrite(file, data);
    } catch (const std::system_error&) {
      // A store that failed (a full disk) leaves no part of itself.
      try {
        files_.files().unlink(file, false);
      } catch (const std::system_error&) {
      }
      throw;
    }
  }
  opened.added(file, existed);
  opened.endChanges();
}

void DiskRangeCache::insert(ByteView data, const RangeKey& key,
                            const std::optional<std::string>& generation) {
  if (!endOf(key) || static_cast<std::int64_t>(data.size()) != key.length) return;
  // Digested before the locks are taken: the other readers and stores need not wait for it.
  const std::string name = fileNameOf(key, data);
  withDrive(key.drive, true,
            [&](DiskRangeLayout::Drive& opened) { storeIn(opened, data, key, name, generation); });
}

void DiskRangeCache::insertLater(SharedBytes data, const RangeKey& key,
                                 std::optional<std::string> generation) {
  if (!data || !endOf(key) || static_cast<std::int64_t>(data->size()) != key.length) return;
  std::string name = fileNameOf(key, *data);
  stores_.add({std::move(data), key, std::move(generation), std::move(name)});
}

void DiskRangeCache::waitForStores() { stores_.waitUntilDone(); }

std::size_t DiskRangeCache::storeBatch(const std::vector<RangeStoreQueue::Store>& batch,
                                       const std::function<bool()>& readsNext) const {
  // One frame, so the managed pool's account is marked dirty once and clean once for all. A
  // failure ends the frame unfinished (the account stays dirty, to be recounted), as it ends a
  // single store; the failed store is not tried again, those after it come in the next frame.
  std::size_t done = 0;
  bool yielded = false;
  withDrive(batch.front().key.drive, true, [&](DiskRangeLayout::Drive& opened) {
    for (; done < batch.size(); ++done) {
      if (done > 0 && readsNext()) {
        yielded = true;
        return;
      }
      const RangeStoreQueue::Store& store = batch[done];
      storeIn(opened, *store.bytes, store.key, store.fileName, store.generation);
    }
  });
  return yielded || done == batch.size() ? done : done + 1;
}

void DiskRangeCache::unchangedContent(std::string_view drive, std::string_view previous,
                                      std::string_view version) {
  if (previous == version) return;
  // Ranges read before the change count as stored: their stores land first, so they carry over.
  waitForStores();
  withDrive(drive, true, [&](DiskRangeLayout::Drive& opened) {
    const fs::path source = versionFolder(opened.folder(), drive, previous);
    const fs::path target = versionFolder(opened.folder(), drive, version);
    opened.folder().versionFolder(source, false);
    std::vector<fs::path> entries;
    try {
      entries = files_.files().list(source);
    } catch (const std::system_error&) {
      return;
    }
    if (entries.empty() || entries.size() > opened.entryLimit()) return;
    opened.beginChanges();
    opened.folder().versionFolder(target, true);
    // A read of the new version may have listed its folder before the links come, in the same
    // tick of the folder's clock: its kept listing learns of them as of a store.
    ListingUpdate listing(listings_, target, files_.files());
    // Names stay valid in the new folder: offset, length and content do not depend on the
    // version, so the files are shared, not parsed.
    for (const fs::path& entry : entries) {
      if (!RangeFileName::hasExtension(entry.filename().string()) || !regularStamp(entry)) continue;
      const fs::path link = target / entry.filename();
      try {
        files_.files().link(entry, link);
      } catch (const std::system_error&) {
        continue;  // a file of that name is there already
      }
      listing.add(entry.filename().string());
      opened.added(link, false);
    }
    opened.endChanges();
  });
}

}  // namespace kessa
