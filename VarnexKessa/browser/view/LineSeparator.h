// A one-pixel line in the theme's line colour, across (horizontal) or down (vertical) its
// parent's layout. Main thread only.
#pragma once

#include <QWidget>

namespace varnex {

class LineSeparator : public QWidget {
  Q_OBJECT

 public:
  explicit LineSeparator(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnex
