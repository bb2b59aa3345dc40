// The app's visual vocabulary: ten named colours in a light and a dark palette, the appearance
// the views draw in now, the Inter font and the product mark, all read from the resource folder
// beside the program. Views read Theme::current() when they paint; a change of appearance
// repaints every open window at once: the application's palette follows it, each colour of the
// old palette a widget was given becomes the same colour of the new one (in its palette and its
// style sheet), icons made by ThemedIcon are drawn again, and every widget is updated. Main
// thread only.
#pragma once

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QPalette>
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
  QColor accent;      // the primary FlatButton
  QColor onAccent;    // text on the primary FlatButton
  QColor danger;      // error text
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
  // Makes `appearance` current; when it changes and widgets exist, repaints them all in it.
  static void setAppearance(Appearance appearance);
  // The application palette of the current appearance, for widgets that set none of their own.
  static QPalette widgetPalette();
  // The colour of `appearance`'s palette that `colour` is in the palette `from`: each named
  // colour keeps its name across appearances; any other colour is itself.
  static QColor follow(const QColor& colour, Appearance from, Appearance appearance);
  // The event every widget is sent after the colours of a change of appearance: a widget that
  // drew something in the old palette draws it again.
  static QEvent::Type changeEvent();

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
