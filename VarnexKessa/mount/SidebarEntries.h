// The file manager's sidebar entries of mounted drives: a line of the GTK bookmarks file
// (${XDG_CONFIG_HOME:-~/.config}/gtk-3.0/bookmarks, "file://<path, percent-encoded> <label>") and,
// only when the user has one, a bookmark of the KDE places file
// (${XDG_DATA_HOME:-~/.local/share}/user-places.xbel). The app's ownership mark is its own record
// sidebar-entries.json in the support folder (0600; format: docs/sidebar-entries.md) of the exact
// line and bookmark text it wrote for each mount path; it removes only what that record names, and
// never touches the user's own entries, even one for the same folder.
//
// Both files are rewritten atomically (a complete temporary file renamed over the old one) with
// every byte outside the app's entry kept as it was; a bookmarks file that is a symbolic link is
// replaced at its target. A missing bookmarks file is an empty list that show() creates; a file
// that cannot be read is a list that cannot be opened: nothing is written. The places file is
// never created. The drive name becomes the label with its control characters removed (a line
// break would start another bookmark) and is XML-escaped in the places file. show() and hide()
// never fail. Safe for concurrent use: one lock serialises the edits of the three files (the
// lock is held across their writes; nothing else waits on it).
#pragma once

#include <filesystem>
#include <string>

#include "VarnexKessa/app/DefaultPaths.h"
#include "platform/Mutex.h"

namespace varnex {

class SidebarEntries {
 public:
  // The record's owner key, the same in every build, so entries of earlier runs are found.
  static constexpr const char* kOwnerKey = "org.varnex-kessa.sidebar-entries";
  static constexpr const char* kRecordName = "sidebar-entries.json";
  // The largest file read: bookmarks, places or the record.
  static constexpr std::size_t kMaximumBytes = 4 << 20;

  SidebarEntries(std::filesystem::path gtkBookmarks, std::filesystem::path kdePlaces,
                 std::filesystem::path supportFolder);
  // The files of `paths`, the record in `supportFolder`.
  SidebarEntries(const DefaultPaths& paths, const std::filesystem::path& supportFolder)
      : SidebarEntries(paths.gtkBookmarks(), paths.kdePlaces(), supportFolder) {}

  // Adds an entry for the folder `path` labelled `name` to each list, unless the list already
  // has one of the app's for `path` or any entry of that folder.
  void show(const std::string& path, const std::string& name) const;
  // Removes every entry the app added for `path`.
  void hide(const std::string& path) const;

  // The file:// form of `path` as both lists write it.
  static std::string fileUri(const std::string& path);

 private:
  const std::filesystem::path gtk_;
  const std::filesystem::path kde_;
  const std::filesystem::path record_;
  // Serializes the read-modify-write of the two lists and the record between callers.
  mutable kessa::Mutex mutex_;
};

}  // namespace varnex
