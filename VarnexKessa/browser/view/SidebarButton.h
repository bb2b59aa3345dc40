// A row button of the sidebar: a symbol, a text, and at the trailing edge an optional small muted
// text (a shortcut; under the text when it does not fit beside it and the row is tall enough for
// two lines) or a mount dot; a rounded rectangle (radius 8) filled with the input colour
// while highlighted. All of it is clickable; 0.45 opaque when disabled, 0.6 while pressed. Main
// thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>
#include <string>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

class SidebarButton : public QAbstractButton {
  Q_OBJECT

 public:
  SidebarButton(std::string symbol, const QString& text, int minimumHeight,
                QWidget* parent = nullptr);

  void setHighlighted(bool highlighted);
  void setTrailingText(const QString& text);
  // A 5 × 5 dot at the trailing edge, or none; its tooltip says what it means.
  void setDot(std::optional<QColor> colour, const QString& tip = {});

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const std::string symbol_;
  const int minimumHeight_;
  bool highlighted_ = false;
  QString trailing_;
  std::optional<QColor> dot_;
  Appearance dotAppearance_ = Appearance::light;  // the one `dot_` was given in
};

}  // namespace varnex
