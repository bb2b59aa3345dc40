// A menu of the browser in the theme's colours and Inter 13: a menu is a window of its own and
// takes no palette from the widget it opens over, so each one is given the palette of the
// appearance it opens in. Deletes itself when closed. Main thread only.
#pragma once

#include <QMenu>

namespace varnex {

class ThemedMenu : public QMenu {
  Q_OBJECT

 public:
  explicit ThemedMenu(QWidget* parent);

  // The widget palette of the current appearance, for the browser's window and its menus.
  static QPalette palette();
};

}  // namespace varnex
