// The product mark at a width w: exactly w × 0.625 w (the artwork's 128 to 80), drawn in the
// ink colour, centred; accessible as "Varnex Kessa". Main thread only.
#pragma once

#include <QWidget>

namespace varnex {

class VarnexMark : public QWidget {
  Q_OBJECT

 public:
  explicit VarnexMark(double width, QWidget* parent = nullptr);

  QSizeF markSize() const { return {width_, width_ * 80.0 / 128.0}; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const double width_;
};

}  // namespace varnex
