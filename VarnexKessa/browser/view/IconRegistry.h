// The browser's symbols (the names its views use, such as "folder" or "trash"), tinted in one
// colour: the desktop icon theme's symbolic icon where the desktop names a theme that has it
// (Adwaita's names, below), else the icon that ships with the app (SymbolIcon), so that every
// symbol draws on any desktop, bare X included. Tinted pixmaps are kept once made, since cells
// draw the same few symbols thousands of times. Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <array>
#include <string_view>
#include <utility>

namespace varnex {

class IconRegistry {
 public:
  // Every symbol of the browser, beside the Adwaita icon that stands for it (none: the app's own
  // always, where no Adwaita icon says the same); each also ships with the app
  // (SymbolIcon::kNames).
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kSymbols = {{
      {"folder", "folder-symbolic"},
      {"pin", "view-pin-symbolic"},
      {"photo", "image-x-generic-symbolic"},
      {"film", "video-x-generic-symbolic"},
      {"waveform", "audio-x-generic-symbolic"},
      {"doc.richtext", "x-office-document-symbolic"},
      {"doc", "text-x-generic-symbolic"},
      {"checkmark.circle.fill", "emblem-ok-symbolic"},
      {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
      {"chevron.left", "go-previous-symbolic"},
      {"arrow.clockwise", "view-refresh-symbolic"},
      {"plus", "list-add-symbolic"},
      {"trash", "user-trash-symbolic"},
      {"square.grid.2x2", "view-grid-symbolic"},
      {"list.bullet", "view-list-symbolic"},
      {"line.3.horizontal.decrease", "view-sort-descending-symbolic"},
      {"square.and.arrow.up", "document-send-symbolic"},
      {"magnifyingglass", "system-search-symbolic"},
      {"gearshape", "emblem-system-symbolic"},
      {"ellipsis", "view-more-symbolic"},
      {"arrow.up.right.square", "document-open-symbolic"},
      {"terminal", "utilities-terminal-symbolic"},
      {"doc.on.clipboard", "edit-copy-symbolic"},
      {"pencil", "document-edit-symbolic"},
      {"eject", "media-eject-symbolic"},
      {"chevron.right", "go-next-symbolic"},
      {"wifi.slash", "network-wireless-offline-symbolic"},
      {"person.crop.circle.badge.exclamationmark", "avatar-default-symbolic"},
      // Adwaita has no drive with a check: its drive alone, at 16 px a ring in a box, read as a
      // spinner beside "Mounted on this computer". The check says the drive is ready.
      {"externaldrive.badge.checkmark", "emblem-ok-symbolic"},
      {"externaldrive.badge.exclamationmark", "dialog-warning-symbolic"},
      {"exclamationmark.circle", "dialog-error-symbolic"},
      // Adwaita's upward arrow is a bare chevron, which beside a banner's title reads as a control
      // that folds it: the app's own arrow in its circle says an upload.
      {"arrow.up.circle", ""},
  }};
  static constexpr std::pair<std::string_view, std::string_view> kDrive = {
      "externaldrive", "drive-harddisk-symbolic"};

  // Makes Adwaita, found in the system's icon folders, the icon theme of the process. Once,
  // before any icon is asked for.
  static void useAdwaita();
  // The Adwaita name of `symbol`; empty for a symbol not in the table or drawn by the app's own
  // icon alone.
  static std::string_view themeName(std::string_view symbol);
  // Whether `symbol` is in the table (or is the drive).
  static bool known(std::string_view symbol);
  // `symbol` in `colour`, `pixels` square at device pixel ratio `ratio`; a null pixmap for a
  // symbol not in the table.
  static QPixmap pixmap(std::string_view symbol, const QColor& colour, int pixels,
                        double ratio = 1);
  // Whether the process's icon theme is one a desktop chose (none, or the bare "hicolor" of a
  // desktop without one, is not): only then are its icons preferred.
  static bool desktopTheme();
  // The same as an icon, for buttons and menus, following a change of appearance (ThemedIcon).
  static QIcon icon(std::string_view symbol, const QColor& colour, int pixels = 16);
};

}  // namespace varnex
