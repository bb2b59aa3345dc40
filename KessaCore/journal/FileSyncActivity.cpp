/*
 * Keeps the upload records in a map under one mutex and mirrors them to a JSON file. begin() notes
 * how many bytes a key starts from, acknowledge() adds the current upload's count to that base,
 * and finish() or completeJournal() ends the record and drops the base. Most changes pass through
 * persist(), which either writes at once or sets the unsaved flag and wakes saveWhenDue(), while
 * flush() and completeJournal() write directly. Each write takes the whole sorted list, so a later
 * one covers the changes skipped before it.
 */
#include "KessaCore/journal/FileSyncActivity.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Cancelled.h"

namespace kessa {
namespace {

// How long a finished record stays, and how soon a next upload of the file joins its record.
constexpr double kRetentionSeconds = 8;
// Kept below kRetentionSeconds because begin() trims the list before it looks for a record to
// carry over.
constexpr double kCarryOverSeconds = 2;

// A record whose upload ended well still counts while it awaits the journal; an absent flag counts
// as not awaiting.
bool unfinished(const FileSyncActivity::Item& item) {
  return item.active || item.failed || item.awaitingJournal.value_or(false);
}

}  // namespace

Json FileSyncActivity::Item::toJson() const {
  Json object{{"id", id},
              {"name", name},
              {"updated", updated},
              {"total", total},
              {"acknowledged", acknowledged},
              {"active", active},
              {"failed", failed}};
  if (durable) object["durable"] = *durable;
  if (awaitingJournal) object["awaitingJournal"] = *awaitingJournal;
  return object;
}

// A missing required field throws, so one bad record makes the whole saved list undecodable and
// the constructor starts empty.
FileSyncActivity::Item FileSyncActivity::Item::fromJson(const Json& object) {
  return Item{.id = json::required<std::string>(object, "id"),
              .name = json::required<std::string>(object, "name"),
              .updated = json::required<double>(object, "updated"),
              .total = json::required<std::int64_t>(object, "total"),
              .acknowledged = json::required<std::int64_t>(object, "acknowledged"),
              .active = json::required<bool>(object, "active"),
              .failed = json::required<bool>(object, "failed"),
              .durable = json::optional<bool>(object, "durable"),
              .awaitingJournal = json::optional<bool>(object, "awaitingJournal")};
}

FileSyncActivity::FileSyncActivity(std::optional<std::filesystem::path> destination,
                                   const Clock& clock, FileSystem& files)
    : destination_(std::move(destination)), clock_(clock), files_(files) {
  if (!destination_) return;
  std::vector<Item> saved;
  try {
    saved = parse(files_.read(*destination_, static_cast<std::int64_t>(kMaximumFileBytes),
                              PrivateFiles::Check::closed));
  } catch (const std::system_error&) {
    return;
  } catch (const DecodingError&) {
    return;
  }
  MutexLock lock(mutex_);
  // The cut comes before the filter, so finished records among the first 20 use up places too.
  if (saved.size() > kMaximumItems) saved.resize(kMaximumItems);
  for (Item& item : saved) {
    if (!unfinished(item)) continue;
    // An upload of an earlier run never finished here: show it as failed.
    item.active = false;
    // `updated` stays as saved, so these records sort by their old time; begin() keeps failed ones
    // whatever their age, until the limit pushes them out.
    item.failed = true;
    items_.insert_or_assign(item.id, std::move(item));
  }
  persist(true);
}

// A thread in saveWhenDue() must have returned before this runs, since it uses the mutex and the
// condition destroyed here.
FileSyncActivity::~FileSyncActivity() { flush(); }

void FileSyncActivity::flush() {
  MutexLock lock(mutex_);
  if (unsaved_) save();
}

void FileSyncActivity::begin(const std::string& key, const std::string& name, std::int64_t bytes,
                             bool durable) {
  MutexLock lock(mutex_);
  const double now = clock_.wallSeconds();
  std::vector<Item> kept;
  // sortedItems() returns copies, so moving from them is harmless while items_ is rebuilt below.
  for (Item& item : sortedItems()) {
    if (item.active || item.failed || now - item.updated < kRetentionSeconds) {
      kept.push_back(std::move(item));
    }
  }
  // Leaves one place for the new record. The list is newest first, so the oldest go, active ones
  // included; later calls for a dropped key then find nothing.
  if (kept.size() > kMaximumItems - 1) kept.resize(kMaximumItems - 1);
  items_.clear();
  for (Item& item : kept) items_.emplace(item.id, std::move(item));

  std::int64_t carried = 0;
  // Joins uploads that follow closely into one progress bar: a record at 300 acknowledged bytes
  // with 700 still to send opens at 300 of 1000. A failed record starts again from 0.
  if (const auto found = items_.find(key);
      found != items_.end() && !found->second.failed &&
      (found->second.active || now - found->second.updated < kCarryOverSeconds)) {
    carried = found->second.acknowledged;
  }
  acknowledgedBeforeWrite_[key] = carried;
  items_.insert_or_assign(key, Item{.id = key,
                                    .name = name,
                                    .updated = now,
                                    .total = carried + std::max<std::int64_t>(bytes, 0),
                                    .acknowledged = carried,
                                    .active = true,
                                    .failed = false,
                                    .durable = durable,
                                    .awaitingJournal = durable});
  persist();
}

void FileSyncActivity::acknowledge(const std::string& key, std::int64_t bytes) {
  MutexLock lock(mutex_);
  const auto found = items_.find(key);
  // A count that arrives after finish() must not move the ended record.
  if (found == items_.end() || !found->second.active) return;
  Item& item = found->second;
  const auto base = acknowledgedBeforeWrite_.find(key);
  const std::int64_t carried = base == acknowledgedBeforeWrite_.end() ? 0 : base->second;
  // With 300 carried over and a total of 1000, a count of 200 gives 500; a late count of 100 would
  // give 400, so 500 stays, and a count of 900 stops at 1000.
  item.acknowledged =
      std::min(std::max(carried + std::max<std::int64_t>(bytes, 0), item.acknowledged), item.total);
  item.updated = clock_.wallSeconds();
  persist();
}

void FileSyncActivity::finish(const std::string& key, bool failed) {
  MutexLock lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end()) return;
  found->second.active = false;
  // awaitingJournal is left alone: only completeJournal() clears it on an existing record.
  found->second.failed = failed;
  found->second.updated = clock_.wallSeconds();
  acknowledgedBeforeWrite_.erase(key);
  // A failure shows at once.
  persist(failed);
}

void FileSyncActivity::rename(const std::string& key, const std::string& name) {
  MutexLock lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end()) return;
  // As `updated` does not change, a rename neither moves the record up the list nor prolongs its
  // stay.
  found->second.name = name;
  persist();
}

void FileSyncActivity::remove(const std::string& key) {
  MutexLock lock(mutex_);
  items_.erase(key);
  acknowledgedBeforeWrite_.erase(key);
  persist();
}

void FileSyncActivity::completeJournal(const std::string& drive) {
  MutexLock lock(mutex_);
  // The colon keeps drive "ab" from matching the keys of drive "abc".
  const std::string prefix = drive + ":";
  const double now = clock_.wallSeconds();
  bool changed = false;
  for (auto& [key, item] : items_) {
    if (!key.starts_with(prefix) || !item.durable.value_or(false) || !unfinished(item)) continue;
    item.acknowledged = item.total;
    item.active = false;
    item.failed = false;
    item.awaitingJournal = false;
    // The new time moves the record to the front and starts its retention afresh, so the completed
    // state stays visible for a while.
    item.updated = now;
    acknowledgedBeforeWrite_.erase(key);
    changed = true;
  }
  // Goes past the interval, and also writes a postponed change of another drive or record.
  if (changed || unsaved_) save();
}

std::vector<FileSyncActivity::Item> FileSyncActivity::snapshot() const {
  MutexLock lock(mutex_);
  std::vector<Item> items = sortedItems();
  // begin() and the constructor already hold the map to this size; the cut only guards the bound.
  if (items.size() > kMaximumItems) items.resize(kMaximumItems);
  return items;
}

std::vector<FileSyncActivity::Item> FileSyncActivity::parse(ByteView bytes) {
  return json::decode<std::vector<Item>>(json::parse(bytes));
}

bool FileSyncActivity::isSystemMetadata(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // An empty component is skipped, so "a/.DS_Store/" still ends in ".DS_Store". At the last
  // component `end` is the path's size, and the step past it ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty()) {
      if (component == ".fseventsd" || component == ".Spotlight-V100") return true;
      last = component;
    }
    start = end + 1;
  }
  return last == ".DS_Store" || last == ".VolumeIcon.icns";
}

std::vector<FileSyncActivity::Item> FileSyncActivity::sortedItems() const {
  std::vector<Item> items;
  items.reserve(items_.size());
  for (const auto& [key, item] : items_) items.push_back(item);
  // The map yields key order and the sort is stable, so records with equal times do not swap
  // places between saves.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.updated > b.updated; });
  return items;
}

void FileSyncActivity::persist(bool now) {
  // The first change is written at once, as savedAt_ is still empty. After a save at 10.0 a change
  // at 10.1 waits, and one at 10.25 is written.
  if (!now && savedAt_ && clock_.monotonicSeconds() - *savedAt_ < kSaveInterval) {
    unsaved_ = true;
    leftUnsaved_.notify_all();
    return;
  }
  save();
}

void FileSyncActivity::saveWhenDue(std::stop_token token) {
  MutexLock lock(mutex_);
  // The mutex is held whenever the condition is tested, which the analysis cannot see inside the
  // lambda, hence the assertion.
  while (lock.wait(leftUnsaved_, token, [&] {
    mutex_.assertHeld();
    return unsaved_;
  })) {
    // A save at 10.0 seen at 10.1 leaves 0.15 seconds to sleep.
    const double due = savedAt_.value_or(0) + kSaveInterval - clock_.monotonicSeconds();
    if (due <= 0) {
      save();
      continue;
    }
    // Not across the sleep: the uploads go on changing the list meanwhile.
    lock.unlock();
    try {
      clock_.sleepFor(due, token);
    } catch (const Cancelled&) {
      // The change stays marked as unsaved, for flush() or the destructor to write.
      return;
    }
    // Goes round again instead of saving here: another call may have saved during the sleep, which
    // clears the flag or moves the due time.
    lock.relock();
  }
}

void FileSyncActivity::save() {
  // Both are set before anything can return early, so a list without a destination, or a write
  // that fails, does not bring saveWhenDue() back for the same change; the next attempt comes with
  // the next save.
  unsaved_ = false;
  savedAt_ = clock_.monotonicSeconds();
  if (!destination_) return;
  std::vector<Item> items = sortedItems();
  if (items.size() > kMaximumItems) items.resize(kMaximumItems);
  Json array = Json::array();
  for (const Item& item : items) array.push_back(item.toJson());
  std::string text;
  try {
    text = json::write(array);
  } catch (const EncodingError&) {
    // Text that cannot be encoded leaves the previous file in place.
    return;
  }
  try {
    // Not flushed: the list only shows progress, a torn one reads as empty, and a flush per
    // save would hold every upload, and the disk the journal syncs to, three times a file.
    files_.replace(*destination_, bytesOf(text), PrivateFiles::Durability::atomic);
  } catch (const std::system_error&) {
  }
  // The mode is set again whether or not the write succeeded, as the app expects a private file.
  try {
    files_.files().chmod(-1, *destination_, 0600);
  } catch (const std::system_error&) {
  }
}

}  // namespace kessa
