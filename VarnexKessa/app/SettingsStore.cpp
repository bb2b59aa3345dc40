/*
 * Keeps the settings object in memory and rewrites its file at each change: remove(), like set(),
 * edits a copy and passes it to write().
 */
#include "VarnexKessa/app/SettingsStore.h"

#include <utility>

namespace varnex {

SettingsStore::SettingsStore(std::filesystem::path folder, kessa::PrivateFiles files)
    : folder_(std::move(folder)), file_(folder_ / kFileName), files_(files) {
  try {
    kessa::Json stored =
        kessa::json::parse(files_.read(file_, kMaximumBytes, kessa::PrivateFiles::Check::closed));
    // JSON that parses but is, say, an array leaves values_ the empty object.
    if (stored.is_object()) values_ = std::move(stored);
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the defaults hold until the first change.
  }
}

void SettingsStore::remove(const std::string& key) {
  kessa::Json next = values_;
  next.erase(key);
  write(std::move(next));
}

void SettingsStore::write(kessa::Json next) {
  // values_ changes last, so a throw above it keeps the old settings.
  files_.folder(folder_);
  files_.writeJson(next, file_, kessa::PrivateFiles::Durability::durable);
  values_ = std::move(next);
}

}  // namespace varnex
