// The standard text button: Inter 13 medium, 13 px padding either side, 34 px high, a rounded
// rectangle (radius 7) filled with accent (primary, onAccent text, no border) or panel (ink text,
// a 1 px line border); 0.45 opaque when disabled, 0.75 while pressed. Main thread only.
#pragma once

#include "VarnexKessa/shell/TextButton.h"

namespace varnex {

class FlatButton : public TextButton {
  Q_OBJECT

 public:
  FlatButton(const QString& text, bool primary, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnex
