// The app's visual vocabulary: nine named colours in a light and a dark palette, the appearance
// the views draw in now, the Inter font and the product mark, all read from the resource folder
// beside the program. Views read Theme::current() when they paint, so a change of appearance
// followed by a repaint shows the other palette without rebuilding anything. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <filesystem>
#include <string_view>

namespace varnex {

enum class Appearance { light, dark };

struct Palette {
  QColor background;  // behind whole views
  QColor panel;       // cards, bars, the plain FlatButton
  QColor ink;         // primary text and icons
  QColor muted;       // secondary text, hints
  QColor line;        // borders and dividers
  QColor input;       // text fields
  QColor selected;    // the selected row
  QColor accent;      // the primary FlatButton, in both appearances
  QColor danger;      // error text, in both appearances
};

class Theme {
 public:
  // Opacities of a control's states.
  static constexpr double kDisabledOpacity = 0.45;
  static constexpr double kPillDisabledOpacity = 0.4;

  static const Palette& palette(Appearance appearance);
  // The palette of the current appearance (light until set).
  static const Palette& current();
  static Appearance appearance();
  static void setAppearance(Appearance appearance);

  // The appearance of the "appearance" setting: "light" or "Light", "dark" or "Dark" as said,
  // anything else ("System", none) the system's.
  static Appearance resolve(std::string_view setting, Appearance system);

  // The folder of the app's resources: the share folder of the running program's install
  // layout (InstallLayout::resources) unless set.
  static std::filesystem::path resourceFolder();
  static void setResourceFolder(std::filesystem::path folder);

  // Registers Inter (regular and medium) from the resource folder for this process; false when
  // a file is missing or unreadable, and the views then get the substitute font. Once, before
  // any window is built.
  static bool registerFonts();
  // Inter at `points` and `weight` (the substitute font when Inter is not registered).
  static QFont font(double points, QFont::Weight weight = QFont::Normal);

  // The mark drawn in `color` fitted into `size` pixels (its 128 to 80 proportions kept); a
  // null image when the resource folder has no mark, a faulty build.
  static QImage markImage(QSize size, const QColor& color);
  // The opacity of a control: `disabled` when not enabled (pressed or not), `pressed` while
  // held down, else 1.
  static double stateOpacity(bool enabled, bool down, double disabled, double pressed);
};

}  // namespace varnex
