// The app's text field: no system frame, Inter 14, 11 px padding on every side, an input fill
// in a rounded rectangle (radius 7) with a 1 px line border, ink text. No focused, disabled or
// error variant of its own. Main thread only.
#pragma once

#include <QLineEdit>

namespace varnex {

class FlatField : public QLineEdit {
  Q_OBJECT

 public:
  explicit FlatField(const QString& placeholder = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnex
