#include "VarnexKessa/browser/view/ThemedMenu.h"

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

ThemedMenu::ThemedMenu(QWidget* parent) : QMenu(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(Theme::font(13));
  QMenu::setPalette(palette());
}

QPalette ThemedMenu::palette() {
  // The app's palette, on the panel colour, its hovered item in the input colour.
  const Palette& theme = Theme::current();
  QPalette colours = Theme::widgetPalette();
  for (auto role : {QPalette::Window, QPalette::Button}) colours.setColor(role, theme.panel);
  colours.setColor(QPalette::Highlight, theme.input);
  return colours;
}

}  // namespace varnex
