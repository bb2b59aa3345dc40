// The range files of version folders as last listed, kept while a folder's stamp stays the same,
// so a folder that is read often is not listed again at every read. Making, removing or renaming
// an entry moves a folder's modification and change times, but only as finely as the file
// system stores them and its clock ticks; a listing is therefore kept only when the folder had
// been left alone for longer than that when its stamp was taken, so any later change gives
// another stamp. A listing that is out of date all the same can only hide a stored range or
// name one that is gone: what a name promises (kind, length, digest) is still checked by the
// reader at every use.
// Safe for concurrent use: one lock, held only to look up or keep a listing, never for file work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/caches/RangeFileName.h"
#include "platform/Clock.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"

namespace kessa {

class VersionFolderListings {
 public:
  // Listings kept at the most; a folder beyond them makes room by forgetting every one.
  static constexpr std::size_t kFolders = 8;
  // Folders with more entries are listed at every look, so what is kept stays small.
  static constexpr std::size_t kEntryLimit = 4096;
  // How long a folder must have been left alone before its listing is kept: beyond a clock tick
  // (at most 10 ms) where its times show fractions of a second, beyond the coarsest local file
  // system's step (2 s) where they show whole seconds.
  static constexpr double kSettledSeconds = 0.1;
  static constexpr double kSettledWholeSeconds = 2.5;

  // One well-formed range file name as listed.
  struct Range {
    std::string name;
    RangeFileName parsed;
    std::int64_t end = 0;  // parsed.offset + parsed.length
  };
  struct Found {
    std::size_t entries = 0;         // every entry of the folder, hidden and ill-named ones too
    std::vector<Range> overlapping;  // well-formed names whose range meets [from, to)
  };

  // `clock` tells the time the file system stamps folders with (the real wall clock, whatever
  // clock the caller follows otherwise); it must outlive the listings.
  explicit VersionFolderListings(const Clock& clock = Clock::system()) : clock_(clock) {}

  // The folder's entry count and, in listing order, its well-formed range names overlapping
  // [from, to), from the kept listing while the folder's stamp is the one it was listed with,
  // else listed now through `files`. Throws std::system_error when the folder cannot be
  // examined or listed.
  Found find(const std::filesystem::path& folder, std::int64_t from, std::int64_t to,
             FileSystem& files) const EXCLUDES(mutex_);

  // The caller, holding the lock that every reader and writer of `folder` takes, has just put
  // the range files `names` into it (a store, or the links a new version's folder is given), the
  // folder's stamp having been `before`. Every writer into a version folder of the listings'
  // cache calls this, so a listing taken at `before`, kept or taken too soon after a change to
  // be kept, holds every change made since: it is kept with the names added under the folder's
  // stamp now, so that a folder filling while it is read is not listed again at every read;
  // otherwise nothing is kept and nothing listed. A change from outside this cache (another
  // process) made within one tick of the folder's clock of a listing keeps the stamp and stays
  // unseen until the folder changes again: a range hidden and fetched again, never a wrong
  // byte. Throws std::system_error when the folder cannot be examined.
  void stored(const std::filesystem::path& folder, const std::optional<FileStamp>& before,
              const std::vector<std::string>& names, FileSystem& files) const EXCLUDES(mutex_);

 private:
  struct Listing {
    std::size_t entries = 0;
    std::vector<Range> ranges;
    bool complete = true;  // false beyond kEntryLimit entries: `ranges` left empty
    bool answers = true;   // false for one taken too soon to answer a look, kept for stored()
  };
  // Lists `folder` through `files`, handing `each` every well-formed range name.
  static std::shared_ptr<Listing> list(const std::filesystem::path& folder, FileSystem& files,
                                       const std::function<void(const Range&)>& each);
  void keep(const std::filesystem::path& folder, const FileStamp& stamp,
            std::shared_ptr<const Listing> listing) const EXCLUDES(mutex_);
  // Whether a folder with `stamp` has been left alone long enough for its listing to be kept.
  bool settled(const FileStamp& stamp) const;

  const Clock& clock_;
  mutable Mutex mutex_;
  mutable std::map<std::string, std::pair<FileStamp, std::shared_ptr<const Listing>>> kept_
      GUARDED_BY(mutex_);
};

}  // namespace kessa
