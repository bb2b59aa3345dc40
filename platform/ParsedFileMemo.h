// Values parsed from files that are only ever replaced by rename, each kept with the stamp its
// file had when it was read, so a file is parsed again only once its stamp changed: another
// process's replacement is seen at the next look. Checks a file passed when it was parsed still
// hold while its stamp is the same (owner, mode and kind are in it). Keeps at most `Capacity`
// files, forgetting all of them when full. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileStamp.h"
#include "platform/Mutex.h"

namespace kessa {

template <class Value, std::size_t Capacity = 64>
class ParsedFileMemo {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  // The value kept for `path` when it was parsed from the file with `stamp`; none otherwise.
  std::optional<Value> find(const std::filesystem::path& path, const FileStamp& stamp) const
      EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto found = entries_.find(path.native());
    if (found == entries_.end() || found->second.first != stamp) return std::nullopt;
    return found->second.second;
  }

  // Keeps `value`, parsed from `path` whose stamp, taken before it was read, is `stamp`. A file
  // replaced between the stamp and the read is only parsed once more.
  void keep(const std::filesystem::path& path, const FileStamp& stamp, Value value)
      EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (entries_.size() >= kCapacity && !entries_.contains(path.native())) entries_.clear();
    entries_.insert_or_assign(path.native(), std::pair{stamp, std::move(value)});
  }

 private:
  mutable Mutex mutex_;
  std::map<std::string, std::pair<FileStamp, Value>> entries_ GUARDED_BY(mutex_);
};

}  // namespace kessa
