/*
 * Finds the range files of a folder that overlap a span of bytes, listing the folder only when no
 * kept listing fits. find() reuses a listing if the folder still has the stamp it was kept under
 * and the listing is marked as able to answer; otherwise it lists afresh and may keep the result.
 * stored() carries a kept listing forward over newly stored names, so that the next find() need
 * not list again. mutex_ guards only the map: stamping, listing and filtering run outside it, on
 * shared listings that are not changed once kept.
 */
#include "KessaCore/caches/VersionFolderListings.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace kessa {
namespace {

bool overlaps(const VersionFolderListings::Range& range, std::int64_t from, std::int64_t to) {
  // Both spans exclude their end: a file covering 0 to 4096 does not overlap a search from 4096.
  return range.parsed.offset < to && from < range.end;
}

double secondsOf(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

bool VersionFolderListings::settled(const FileStamp& stamp) const {
  // The later of the two times decides. A folder changed very recently could change again without
  // its stamp showing it, so its listing must not answer yet.
  const double changed = std::max(secondsOf(stamp.modifiedSeconds, stamp.modifiedNanoseconds),
                                  secondsOf(stamp.changedSeconds, stamp.changedNanoseconds));
  // Zero nanoseconds in both times suggests a file system that records whole seconds only, so such
  // a stamp has its own waiting time.
  const bool wholeSeconds = stamp.modifiedNanoseconds == 0 && stamp.changedNanoseconds == 0;
  // A time ahead of the clock is not settled either.
  return clock_.wallSeconds() - changed >= (wholeSeconds ? kSettledWholeSeconds : kSettledSeconds);
}

VersionFolderListings::Found VersionFolderListings::find(const std::filesystem::path& folder,
                                                         std::int64_t from, std::int64_t to,
                                                         FileSystem& files) const {
  // Taken before the listing: a change made while it runs gives the next look another stamp.
  const std::optional<FileStamp> stamp = FileStamp::ifPresent(folder, files);
  if (!stamp) throw std::system_error(ENOENT, std::generic_category(), folder.string());
  std::shared_ptr<const Listing> listing;
  {
    MutexLock lock(mutex_);
    auto kept = kept_.find(folder.native());
    if (kept != kept_.end() && kept->second.first == *stamp && kept->second.second->answers) {
      // Sharing the pointer keeps the listing alive after the lock is released, even if another
      // thread replaces or clears the entry.
      listing = kept->second.second;
    }
  }
  Found found;
  if (listing) {
    found.entries = listing->entries;
    for (const Range& range : listing->ranges) {
      if (overlaps(range, from, to)) found.overlapping.push_back(range);
    }
    return found;
  }

  // Overlaps are gathered while the listing runs, so the result is whole even when the folder
  // passes kEntryLimit and the listing drops its ranges.
  std::shared_ptr<Listing> fresh = list(folder, files, [&](const Range& range) {
    if (overlaps(range, from, to)) found.overlapping.push_back(range);
  });
  found.entries = fresh->entries;
  if (fresh->complete) {
    // An unsettled listing is kept as well: find() passes over it, but stored() can build on it.
    fresh->answers = settled(*stamp);
    keep(folder, *stamp, std::move(fresh));
  }
  return found;
}

void VersionFolderListings::stored(const std::filesystem::path& folder,
                                   const std::optional<FileStamp>& before,
                                   const std::vector<std::string>& names, FileSystem& files) const {
  std::shared_ptr<const Listing> kept;
  {
    MutexLock lock(mutex_);
    const auto found = kept_.find(folder.native());
    if (found != kept_.end() && before && found->second.first == *before) {
      kept = found->second.second;
    }
  }
  // Without a listing that matches the folder as it was before the stores, the names cannot simply
  // be added; dropping the entry makes the next find() list again.
  if (!kept) {
    MutexLock lock(mutex_);
    kept_.erase(folder.native());
    return;
  }
  const std::optional<FileStamp> now = FileStamp::ifPresent(folder, files);
  if (!now) throw std::system_error(ENOENT, std::generic_category(), folder.string());
  // Works on a copy, since other threads may be reading the kept listing.
  auto next = std::make_shared<Listing>(*kept);
  next->answers = true;
  for (const std::string& name : names) {
    // A name stored again is counted once.
    if (std::any_of(next->ranges.begin(), next->ranges.end(),
                    [&](const Range& range) { return range.name == name; })) {
      continue;
    }
    // Counts names that are not range files too, as list() does; only names that parse and have an
    // end become ranges.
    ++next->entries;
    std::optional<RangeFileName> parsed = RangeFileName::parse(name);
    const std::optional<std::int64_t> end = parsed ? parsed->end() : std::nullopt;
    if (end) next->ranges.push_back({name, std::move(*parsed), *end});
  }
  if (next->entries <= kEntryLimit) {
    keep(folder, *now, std::move(next));
  } else {
    MutexLock lock(mutex_);
    kept_.erase(folder.native());
  }
}

std::shared_ptr<VersionFolderListings::Listing> VersionFolderListings::list(
    const std::filesystem::path& folder, FileSystem& files,
    const std::function<void(const Range&)>& each) {
  auto fresh = std::make_shared<Listing>();
  files.listNames(folder, [&](std::string_view entry) {
    ++fresh->entries;
    // Exactly kEntryLimit entries still make a complete listing. One more frees the ranges, while
    // counting and the calls to each go on.
    if (fresh->complete && fresh->entries > kEntryLimit) {
      fresh->complete = false;
      fresh->ranges = {};
    }
    std::optional<RangeFileName> parsed = RangeFileName::parse(entry);
    if (!parsed) return;
    const std::optional<std::int64_t> end = parsed->end();
    if (!end) return;
    Range range{std::string(entry), std::move(*parsed), *end};
    // Must come before the range is moved into the listing below.
    each(range);
    if (fresh->complete) fresh->ranges.push_back(std::move(range));
  });
  return fresh;
}

void VersionFolderListings::keep(const std::filesystem::path& folder, const FileStamp& stamp,
                                 std::shared_ptr<const Listing> listing) const {
  MutexLock lock(mutex_);
  // A new folder arriving at a full map empties it all, which costs only fresh listings later;
  // replacing a folder already present does not grow the map.
  if (kept_.size() >= kFolders && !kept_.contains(folder.native())) kept_.clear();
  kept_.insert_or_assign(folder.native(), std::pair{stamp, std::move(listing)});
}

}  // namespace kessa
