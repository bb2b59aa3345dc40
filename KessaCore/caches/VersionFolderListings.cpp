#include "KessaCore/caches/VersionFolderListings.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace kessa {
namespace {

bool overlaps(const VersionFolderListings::Range& range, std::int64_t from, std::int64_t to) {
  return range.parsed.offset < to && from < range.end;
}

double secondsOf(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

bool VersionFolderListings::settled(const FileStamp& stamp) const {
  const double changed = std::max(secondsOf(stamp.modifiedSeconds, stamp.modifiedNanoseconds),
                                  secondsOf(stamp.changedSeconds, stamp.changedNanoseconds));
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
    if (kept != kept_.end() && kept->second.first == *stamp) listing = kept->second.second;
  }
  Found found;
  if (listing) {
    found.entries = listing->entries;
    for (const Range& range : listing->ranges) {
      if (overlaps(range, from, to)) found.overlapping.push_back(range);
    }
    return found;
  }

  auto fresh = std::make_shared<Listing>();
  bool keepable = true;
  files.listNames(folder, [&](std::string_view entry) {
    ++fresh->entries;
    if (keepable && fresh->entries > kEntryLimit) {
      keepable = false;
      fresh->ranges = {};
    }
    std::optional<RangeFileName> parsed = RangeFileName::parse(entry);
    if (!parsed) return;
    const std::optional<std::int64_t> end = parsed->end();
    if (!end) return;
    Range range{std::string(entry), std::move(*parsed), *end};
    if (overlaps(range, from, to)) found.overlapping.push_back(range);
    if (keepable) fresh->ranges.push_back(std::move(range));
  });
  found.entries = fresh->entries;
  if (keepable && settled(*stamp)) {
    MutexLock lock(mutex_);
    if (kept_.size() >= kFolders && !kept_.contains(folder.native())) kept_.clear();
    kept_.insert_or_assign(folder.native(), std::pair{*stamp, std::move(fresh)});
  }
  return found;
}

}  // namespace kessa
