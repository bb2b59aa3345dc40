/*
 * Loads the stored settings, then derives the pinned, visible and selected entries from them and
 * the current listing. Each new listing raises the revision and renews the sort keys, which makes
 * the memo in visible() stale; selected() in turn filters what visible() returns.
 */
#include "VarnexKessa/browser/BrowserState.h"

#include <numeric>

#include "platform/Json.h"

namespace varnex {

BrowserState::BrowserState(SettingsStore& settings)
    : settings_(settings),
      grid_(settings.get<bool>(kGridKey).value_or(true)),
      sort_(settings.get<std::string>(kSortKey).value_or(ListingOrder::kName)),
      ascending_(settings.get<bool>(kAscendingKey).value_or(true)),
      foldersFirst_(settings.get<bool>(kFoldersFirstKey).value_or(true)),
      pinnedFiles_(settings.get<std::string>(kPinnedFilesKey).value_or(kNoPins)),
      order_(std::make_unique<ListingOrder>(files.get())) {
  listing_ = files.subscribe([this](const std::vector<kessa::FileEntry>& listed) {
    ++revision_;
    order_ = std::make_unique<ListingOrder>(listed);
  });
}

std::set<std::string> BrowserState::pinned() const {
  std::set<std::string> keys;
  try {
    const kessa::Json array = kessa::json::parse(pinnedFiles_.get());
    if (!array.is_array()) return {};
    for (const kessa::Json& key : array) {
      // One element that is not a string voids the whole list rather than being skipped.
      if (!key.is_string()) return {};
      keys.insert(key.get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return keys;
}

void BrowserState::setPinned(const kessa::FileEntry& entry, bool pin) {
  std::set<std::string> keys = pinned();
  if (pin) {
    keys.insert(pinKey(entry));
  } else {
    keys.erase(pinKey(entry));
  }
  // Written from a set, so the stored array is sorted and holds no key twice.
  setPinnedFiles(kessa::Json(keys).dump());
}

bool BrowserState::hidden(const std::string& path) {
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // `end > start` passes over empty components: "/a/.b" gives "", "a" and ".b", and the last one
    // hides it.
    if (end > start && path[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

const std::vector<kessa::FileEntry>& BrowserState::visible() const {
  // The default memo has revision -1 while revisions start at 0, so the first call always builds
  // the list.
  const Memo now{revision_,           sort_.get(),      ascending_.get(),
                 foldersFirst_.get(), pinnedOnly.get(), pinnedFiles_.get()};
  if (now == memo_) return visible_;
  const std::vector<kessa::FileEntry>& listed = files.get();
  const std::set<std::string> pins = now.pinnedOnly ? pinned() : std::set<std::string>();
  // Sorts indices into the listing, so entries are copied just once, in their final order.
  std::vector<std::size_t> shown;
  shown.reserve(listed.size());
  for (std::size_t index = 0; index < listed.size(); ++index) {
    const kessa::FileEntry& entry = listed[index];
    if (hidden(entry.path)) continue;
    if (now.pinnedOnly && !pins.contains(pinKey(entry))) continue;
    shown.push_back(index);
  }
  order_->sort(shown, now.sort, now.ascending, now.foldersFirst);
  ++sorts_;
  visible_.clear();
  visible_.reserve(shown.size());
  for (std::size_t index : shown) visible_.push_back(listed[index]);
  memo_ = now;
  return visible_;
}

std::vector<kessa::FileEntry> BrowserState::selected() const {
  const std::set<std::string>& ids = selection.get().ids;
  std::vector<kessa::FileEntry> chosen;
  if (ids.empty()) return chosen;
  // Going through visible() leaves out selected ids that are filtered from view or no longer
  // listed.
  for (const kessa::FileEntry& entry : visible()) {
    if (ids.contains(entry.id())) chosen.push_back(entry);
  }
  return chosen;
}

}  // namespace varnex
