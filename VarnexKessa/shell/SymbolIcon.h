// The symbols the views name (the platform's symbol names, such as "externaldrive") as the icons
// bundled in resources/icons/<name>.svg, drawn in one colour. Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <array>
#include <string_view>

namespace varnex {

class SymbolIcon {
 public:
  // Every symbol with a bundled icon.
  static constexpr std::array<std::string_view, 44> kNames = {
      "externaldrive", "gearshape", "person.crop.circle", "arrow.up.right", "magnifyingglass",
      "power", "xmark",
      // The launcher's and the status panel's.
      "doc", "folder", "trash", "plus", "chevron.left", "arrow.down", "ellipsis", "eject",
      "arrow.up.circle", "sparkles",
      // The settings window's.
      "slider.horizontal.3", "arrow.clockwise",
      // The history and saved-changes sheets'.
      "arrow.down.to.line", "exclamationmark.circle",
      // The activity panels'.
      "checkmark.circle", "chevron.down", "chevron.up",
      // The drive browser's: its files, bars, sidebar, menus and banners.
      "pin", "photo", "film", "waveform", "doc.richtext", "checkmark.circle.fill",
      "arrow.triangle.2.circlepath", "chevron.right", "square.grid.2x2", "list.bullet",
      "line.3.horizontal.decrease", "square.and.arrow.up", "arrow.up.right.square", "terminal",
      "doc.on.clipboard", "pencil", "wifi.slash", "person.crop.circle.badge.exclamationmark",
      "externaldrive.badge.checkmark", "externaldrive.badge.exclamationmark"};

  // The icon of `name` in `colour` at `pixels` square, following a change of appearance
  // (ThemedIcon); a null icon for a name without one.
  static QIcon of(std::string_view name, const QColor& colour, int pixels = 16);
  // The same drawn `pixels` square at device pixel ratio `ratio`; a null pixmap for a name
  // without one or an icon file that does not draw.
  static QPixmap pixmap(std::string_view name, const QColor& colour, int pixels, double ratio = 1);
};

}  // namespace varnex
