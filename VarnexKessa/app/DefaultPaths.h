// Where the app keeps its files for one user, after the XDG base-directory rules: a relative or
// empty XDG variable counts as unset. Immutable value.
#pragma once

#include <filesystem>
#include <optional>

namespace varnex {

struct DefaultPaths {
  std::filesystem::path home;
  std::filesystem::path dataHome;    // ${XDG_DATA_HOME:-~/.local/share}
  std::filesystem::path configHome;  // ${XDG_CONFIG_HOME:-~/.config}

  // The folders of a user whose home is `home`, with the XDG folders given (or their defaults).
  explicit DefaultPaths(std::filesystem::path home,
                        std::optional<std::filesystem::path> dataHome = std::nullopt,
                        std::optional<std::filesystem::path> configHome = std::nullopt);
  // The current user's, from HOME, XDG_DATA_HOME and XDG_CONFIG_HOME. Throws std::runtime_error
  // when HOME is not an absolute path.
  static DefaultPaths current();

  // The support folder: <dataHome>/Varnex Kessa.
  std::filesystem::path supportFolder() const { return dataHome / "Varnex Kessa"; }
  // The folder under which drives are mounted: ~/Varnex Kessa.
  std::filesystem::path mountRoot() const { return home / "Varnex Kessa"; }
  // The app's settings folder: <configHome>/varnex-kessa.
  std::filesystem::path settingsFolder() const { return configHome / "varnex-kessa"; }
  // The GTK file managers' bookmarks: <configHome>/gtk-3.0/bookmarks.
  std::filesystem::path gtkBookmarks() const { return configHome / "gtk-3.0" / "bookmarks"; }
  // The KDE file managers' places: <dataHome>/user-places.xbel.
  std::filesystem::path kdePlaces() const { return dataHome / "user-places.xbel"; }
};

}  // namespace varnex
