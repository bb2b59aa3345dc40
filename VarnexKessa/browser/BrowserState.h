// What the drive browser remembers: its view state (one browser's, starting from the initial
// values, never saved), the five settings it keeps in the app's SettingsStore (shared by every
// browser, written at once), and the values derived from them that every part of the browser
// reads: pinned, visible, selected. Main thread only; nothing here blocks or fails (a setting that
// cannot be written keeps its new value for this run).
//
// visible is memoized on (listing revision, sort, ascending, foldersFirst, pinnedOnly,
// pinnedFiles): a repaint that reads it again does not sort again. The listing's sort keys are
// made once per listing (ListingOrder), when files changes.
#pragma once

#include <QRectF>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/BrowserEdit.h"
#include "VarnexKessa/browser/BrowserSelection.h"
#include "VarnexKessa/browser/ListingOrder.h"
#include "platform/Uuid.h"

namespace varnex {

class BrowserState {
 public:
  // Settings keys and defaults (docs/app-settings.md). Stored: never change.
  static constexpr const char* kGridKey = "browserGrid";
  static constexpr const char* kSortKey = "browserSort";
  static constexpr const char* kAscendingKey = "browserAscending";
  static constexpr const char* kFoldersFirstKey = "browserFoldersFirst";
  static constexpr const char* kPinnedFilesKey = "pinnedFiles";
  static constexpr const char* kNoPins = "[]";

  // Reads the settings from `settings`, which must outlive the state.
  explicit BrowserState(SettingsStore& settings);
  BrowserState(const BrowserState&) = delete;
  BrowserState& operator=(const BrowserState&) = delete;

  // View state, in the order the views know it.
  Observed<std::string> directory{"/"};           // the folder on show, "/" the drive's root
  Observed<std::vector<kessa::FileEntry>> files;  // the last listing, in its order
  Observed<BrowserSelection> selection;
  Observed<std::map<std::string, QRectF>> fileFrames;  // entry id -> its cell's frame
  Observed<std::optional<QRectF>> marquee;
  Observed<std::optional<std::set<std::string>>> marqueeBaseline;
  Observed<bool> marqueeExtends{false};
  Observed<bool> draggingFiles{false};
  Observed<std::optional<kessa::FileEntry>> history;
  Observed<std::optional<kessa::Drive>> renamingDrive;
  Observed<std::string> driveName;
  Observed<std::optional<BrowserEdit>> editor;
  Observed<bool> loading{false};
  Observed<bool> operation{false};
  Observed<bool> choosingImport{false};
  Observed<std::int64_t> receivingDrops{0};
  Observed<kessa::Uuid> generation{kessa::Uuid::random()};
  Observed<std::optional<std::string>> error;
  Observed<bool> pinnedOnly{false};

  // Settings: the value held (read at construction, then as last set) and its change. The setters
  // store the value at once; a failure to store is dropped.
  const Observed<bool>& grid() const { return grid_; }
  const Observed<std::string>& sort() const { return sort_; }
  const Observed<bool>& ascending() const { return ascending_; }
  const Observed<bool>& foldersFirst() const { return foldersFirst_; }
  const Observed<std::string>& pinnedFiles() const { return pinnedFiles_; }
  void setGrid(bool value) { store(grid_, kGridKey, value); }
  void setSort(const std::string& value) { store(sort_, kSortKey, value); }
  void setAscending(bool value) { store(ascending_, kAscendingKey, value); }
  void setFoldersFirst(bool value) { store(foldersFirst_, kFoldersFirstKey, value); }
  void setPinnedFiles(const std::string& value) { store(pinnedFiles_, kPinnedFilesKey, value); }

  // The pin key of an entry: its drive id, ":" and its inode.
  static std::string pinKey(const kessa::FileEntry& entry) {
    return entry.drive + ":" + entry.inode;
  }
  // The pin keys of pinnedFiles; empty when it is not a JSON array of strings.
  std::set<std::string> pinned() const;
  bool isPinned(const kessa::FileEntry& entry) const { return pinned().contains(pinKey(entry)); }
  // Adds or removes the entry's pin key and stores pinnedFiles as a JSON array.
  void setPinned(const kessa::FileEntry& entry, bool pinned);

  // The entries on show: files less those with a path component beginning with "." and, while
  // pinnedOnly, those not pinned; sorted by the settings. The reference holds until the next
  // change of a field it depends on.
  const std::vector<kessa::FileEntry>& visible() const;
  // The entries of visible whose id is selected, in visible's order.
  std::vector<kessa::FileEntry> selected() const;
  // Whether `path` has a component beginning with ".".
  static bool hidden(const std::string& path);

  // Sorts of visible so far, for the tests of its memo.
  std::int64_t sortsForTesting() const { return sorts_; }

 private:
  struct Memo {
    std::int64_t revision = -1;
    std::string sort;
    bool ascending = false;
    bool foldersFirst = false;
    bool pinnedOnly = false;
    std::string pinnedFiles;
    friend bool operator==(const Memo&, const Memo&) = default;
  };

  template <class T>
  void store(Observed<T>& field, const char* key, const T& value) {
    field.set(value);
    try {
      if (settings_.get<T>(key) != value) settings_.set(key, value);
    } catch (const std::exception&) {
      // Preferences: this run keeps the value.
    }
  }

  SettingsStore& settings_;
  Observed<bool> grid_;
  Observed<std::string> sort_;
  Observed<bool> ascending_;
  Observed<bool> foldersFirst_;
  Observed<std::string> pinnedFiles_;

  // The listing's revision and keys, renewed when files changes.
  std::int64_t revision_ = 0;
  std::unique_ptr<ListingOrder> order_;
  mutable Memo memo_;
  mutable std::vector<kessa::FileEntry> visible_;
  mutable std::int64_t sorts_ = 0;
  Subscription listing_;
};

}  // namespace varnex
