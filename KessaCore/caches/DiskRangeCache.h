// Byte ranges of drive file versions kept on disk, so that bytes once fetched from the service or
// uploaded to it can be read again without the network, by any process and after a restart.
// One file per stored range, named by offset, length and the digest of its bytes, and checked
// against both when it is first served and again whenever its stamp changed (a range file is
// written once, in place under the lock readers take, and only ever replaced by rename, so the
// same stamp is the same bytes); files are grouped per drive
// folder, realm (one per endpoint and credential) and file version (docs/range-cache-folders.md).
// Every operation holds the drive folder's lock for all of its file work, and none reports an
// error: a failure is a miss or a store that does not happen. Safe for concurrent use: the file
// locks, which every operation opens on a descriptor of its own, serialise threads as they
// serialise processes; the cache's locks of its own guard its memo of version folder listings, held
// only to look one up or keep it (VersionFolderListings), taken inside the file locks, and the
// queue of stores handed over for later, held only to hand one over or take a batch
// (RangeStoreQueue), never around file work. Locks of one operation, each held for all of its file
// work (listing, reading and digesting the files it serves, or writing the ones it stores, and the
// account): (managed layout) the store's pool.lock, then the drive folder's content-cache.lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/DiskRangeLayout.h"
#include "KessaCore/caches/RangeFileName.h"
#include "KessaCore/caches/RangeKey.h"
#include "KessaCore/caches/RangeStoreQueue.h"
#include "KessaCore/caches/VersionFolderListings.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/FileStamp.h"
#include "platform/ParsedFileMemo.h"
#include "platform/PrivateFiles.h"
#include "platform/ReadBuffer.h"
#include "platform/SharedBytes.h"
#include "platform/VolumeFacts.h"

namespace kessa {

class DiskRangeCache {
 public:
  // The per-drive byte limit clients give the cache.
  static constexpr std::int64_t kDefaultLimit = 134'217'728;
  // A file's use mark is renewed at most this often, so hot ranges do not write to the disk at
  // every read.
  static constexpr double kUseMarkInterval = 30;

  struct Fragment {
    std::int64_t offset = 0;  // where `bytes` begin in the file version
    Bytes bytes;

    friend bool operator==(const Fragment&, const Fragment&) = default;
  };
  // A fragment whose bytes are shared with the buffer they were read into.
  struct SharedFragment {
    std::int64_t offset = 0;
    SharedBytes bytes;
  };

  // A cache at `location` for the account reached at `endpoint` (its absolute text) with
  // `token`; `limit` bounds the bytes of one drive folder in the per-drive layouts (the managed
  // layout takes its limit from the managed settings). `clock` (wall time, for use marks),
  // `volumes` (the volume facts of the free bytes the layouts leave) and `files` (every file call
  // of the cache and its layout) must outlive the cache. Touches no file.
  DiskRangeCache(ContentCacheLocation location, std::string_view endpoint, std::string_view token,
                 std::int64_t limit, const Clock& clock = Clock::system(),
                 const VolumeFacts& volumes = VolumeFacts::system(),
                 FileSystem& files = FileSystem::real());
  ~DiskRangeCache();
  DiskRangeCache(const DiskRangeCache&) = delete;
  DiskRangeCache& operator=(const DiskRangeCache&) = delete;

  // The current generation of `drive`'s cache; none when it cannot be read (a damaged
  // generation file included: the drive's disk cache is then off until the file is replaced).
  // The file naming it is only ever replaced by rename, so while its stamp is the one it had
  // when the generation was last read under the locks, that generation is given after one stat
  // of it, without the locks and the checks of the drive folder (a read served from memory
  // pays no more): a clear in any process is seen at the next call.
  std::optional<std::string> generation(std::string_view drive);

  // The whole range of `key` assembled from stored files without a gap; none otherwise. A
  // present `generation` finds nothing unless it is the drive's current one.
  std::optional<Bytes> read(const RangeKey& key, const std::optional<std::string>& generation);

  // The stored pieces of `key`'s range: ascending, not overlapping, each inside the range, with
  // gaps possible; empty when nothing usable is stored, when `key` is out of bounds (negative
  // offset, length outside 1...8 MiB, an end past int64) or when its version folder holds more
  // entries than the layout reads. Of two files covering one position the one reaching farther
  // is used. Files whose length or digest does not match their name are skipped, never deleted.
  std::vector<Fragment> fragments(const RangeKey& key,
                                  const std::optional<std::string>& generation);
  // The same pieces without a copy of their bytes: a file served whole is the buffer it was read
  // into (never zero-filled), for a caller that keeps it as it is.
  std::vector<SharedFragment> sharedFragments(const RangeKey& key,
                                              const std::optional<std::string>& generation);

  // What one look at a drive's cache finds: its generation (none when it cannot be read) and the
  // stored pieces of a range under it.
  struct Found {
    std::optional<std::string> generation;
    std::vector<SharedFragment> fragments;
  };
  // generation() and sharedFragments() under that generation, in one opening of the drive's
  // cache instead of two in a row: for a reader about to ask for both.
  Found generationAndFragments(const RangeKey& key);

  // The bytes of `key`'s range when `fragments` (as sharedFragments() gives them) cover all of it
  // without a gap: the one fragment itself when it is the whole range, else the pieces joined.
  static std::optional<SharedBytes> whole(const RangeKey& key,
                                          const std::vector<SharedFragment>& fragments);

  // Stores `data` as the range of `key`: only when it holds exactly key.length bytes (1 to
  // 8 MiB) at an offset of 0 or more whose end fits int64, when a present `generation` is the
  // current one, and when the layout admits its size (per drive: the byte limit and the
  // volume's free bytes beyond PerDriveRangeLayout::kFreeFloor; managed: the
  // pool's limit and the volume's free bytes beyond 10 GiB, a range that does not fit pruning the
  // pool instead). A file already holding the same bytes is left untouched (its use mark and the
  // pool's account too); a damaged one is written again.
  void insert(ByteView data, const RangeKey& key, const std::optional<std::string>& generation);
  // The same store, run later on the cache's own store thread, for a caller that has handed the
  // bytes on already (a read that fetched them). Digests the bytes on the calling thread, once,
  // then waits only while too many bytes wait to be stored (RangeStoreQueue). Stores of one
  // drive waiting together share one frame of locks and one change of the managed pool's
  // account; each is still checked against its own `generation` under the locks. This
  // process's reads of the disk go first. The cache's end waits for every store handed over.
  void insertLater(SharedBytes data, const RangeKey& key, std::optional<std::string> generation);
  // Returns once every store handed to insertLater() before the call, or on its way then
  // (storeComing()), is done.
  void waitForStores();
  // Marks, while the result lives, a store about to be handed to insertLater(): made as a
  // fetch's bytes arrive, before its readers are answered, so that ranges read before a change
  // carry over (unchangedContent()).
  RangeStoreQueue::Coming storeComing() { return RangeStoreQueue::Coming(stores_); }
  // Whether a store of `key`'s file version handed to insertLater() waits or runs now.
  bool storingVersion(const RangeKey& key) { return stores_.storing(key); }
  // Whether a store handed to insertLater() overlapping `key`'s range ended lately
  // (RangeStoreQueue::storedLately).
  bool storedLately(const RangeKey& key) { return stores_.storedLately(key); }
  // Marks a fetch of this process from the network while the result lives: the stores handed
  // over run then, when they keep no read of this process waiting.
  RangeStoreQueue::Fetch fetching() { return RangeStoreQueue::Fetch(stores_); }

  // Makes the ranges stored for file version `previous` available for `version` as well, as
  // hard links (no bytes are copied), after the stores handed over before the call are done.
  // Nothing when the two are equal, when nothing is stored for `previous`, or when its version
  // folder holds more entries than the layout copies.
  void unchangedContent(std::string_view drive, std::string_view previous,
                        std::string_view version);

  // 64 lowercase hexadecimal digits naming the endpoint and credential: digest of the endpoint
  // text, one NUL byte and the token.
  const std::string& realm() const { return realm_; }

 private:
  // Runs `body` through the layout; every failure is swallowed.
  void withDrive(std::string_view drive, bool mutating,
                 const std::function<void(DiskRangeLayout::Drive&)>& body) const;
  std::filesystem::path versionFolder(const CacheDirectory& folder, std::string_view drive,
                                      std::string_view version) const;
  // The stored pieces of `key` in the drive's folder; empty on any failure.
  std::vector<SharedFragment> storedPieces(DiskRangeLayout::Drive& opened,
                                           const RangeKey& key) const;
  std::vector<SharedFragment> readFragments(const RangeKey& key,
                                            const std::filesystem::path& folder,
                                            std::size_t maximum) const;
  void recordUse(const std::filesystem::path& file) const;
  // The stamp of `path` when it is a regular file; none otherwise.
  std::optional<FileStamp> regularStamp(const std::filesystem::path& path) const;
  // The content of a range file when its length and digest are those its name promises; the
  // digest is taken only when the file, whose stamp before the read is `stamp`, was not checked
  // with that stamp before.
  std::optional<ReadBuffer> verifiedContent(const std::filesystem::path& file,
                                            const RangeFileName& name,
                                            const FileStamp& stamp) const;
  bool holdsBytes(const std::filesystem::path& file, ByteView data) const;
  // One store inside an opened drive, its file named `name` (the digest taken before the locks).
  void storeIn(DiskRangeLayout::Drive& opened, ByteView data, const RangeKey& key,
               const std::string& name, const std::optional<std::string>& generation) const;
  // Stores of one drive in one frame, ended early when reads come next: how many are done.
  std::size_t storeBatch(const std::vector<RangeStoreQueue::Store>& batch,
                         const std::function<bool()>& readsNext) const;

  // The stamp the drive's generation file has now: FileStamp{} (no inode) when it is missing,
  // none when it cannot be examined.
  std::optional<FileStamp> generationStamp(const std::filesystem::path& file) const;
  // Keeps `generation`, read under the locks after the file had `stamp`.
  void keepGeneration(const std::filesystem::path& file, const std::optional<FileStamp>& stamp,
                      const std::optional<std::string>& generation) const;

  // Constant after construction.
  const std::string realm_;
  const std::unique_ptr<const DiskRangeLayout> layout_;
  const Clock& clock_;
  const PrivateFiles files_;
  // Synchronize themselves.
  const VersionFolderListings listings_;
  // Generations by the stamp of the file naming them, as read under the locks.
  mutable ParsedFileMemo<std::string> generations_;
  // Range files whose digest matched their name, by the stamp they had then: enough for every
  // range file of several drives' limits, so a warm read digests nothing again.
  mutable ParsedFileMemo<bool, 4096> checked_;
  // Declared last: its end runs the stores still waiting while everything above exists.
  mutable RangeStoreQueue stores_;
};

}  // namespace kessa
