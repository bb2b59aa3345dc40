// A small indeterminate spinner (16 × 16): an arc in the muted colour turning while shown. Main
// thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace varnex {

class BusySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit BusySpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer turn_;
  int angle_ = 0;
};

}  // namespace varnex
