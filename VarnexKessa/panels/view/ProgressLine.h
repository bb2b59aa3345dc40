// A determinate progress bar of the activity panels: a 6 px rounded track in the line colour,
// filled from the leading edge in the ink colour by a fraction clamped to [0, 1]. Main thread
// only.
#pragma once

#include <QWidget>

namespace varnex {

class ProgressLine : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressLine(QWidget* parent = nullptr);

  double fraction() const { return fraction_; }
  void setFraction(double fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
};

}  // namespace varnex
