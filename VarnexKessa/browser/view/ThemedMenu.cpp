#include "VarnexKessa/browser/view/ThemedMenu.h"

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

ThemedMenu::ThemedMenu(QWidget* parent) : QMenu(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(Theme::font(13));
  QMenu::setPalette(palette());
}

QPalette ThemedMenu::palette() {
  const Palette& theme = Theme::current();
  QPalette colours;
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
    colours.setColor(role, theme.panel);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                    QPalette::HighlightedText, QPalette::BrightText})
    colours.setColor(role, theme.ink);
  colours.setColor(QPalette::Highlight, theme.input);
  colours.setColor(QPalette::PlaceholderText, theme.muted);
  for (auto role : {QPalette::Mid, QPalette::Midlight, QPalette::Dark, QPalette::Shadow})
    colours.setColor(role, theme.line);
  colours.setColor(QPalette::Light, theme.input);
  QColor dim = theme.muted;
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    colours.setColor(QPalette::Disabled, role, dim);
  return colours;
}

}  // namespace varnex
