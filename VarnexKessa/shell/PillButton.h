// The large capsule button of the full-window screens: Inter 15 medium, 24 px padding either
// side, 44 px high, no border. Primary: an ink fill with white text in the light appearance; in
// the dark one the ink fill is light, so the text is drawn in the panel colour to stay readable.
// Secondary: an input fill with ink text. 0.4 opaque when disabled, 0.75 while pressed. Main
// thread only.
#pragma once

#include "VarnexKessa/shell/TextButton.h"

namespace varnex {

class PillButton : public TextButton {
  Q_OBJECT

 public:
  PillButton(const QString& text, bool primary, QWidget* parent = nullptr);

  // The colours of the fill and the text in the current appearance.
  QColor fillColor() const;
  QColor textColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnex
