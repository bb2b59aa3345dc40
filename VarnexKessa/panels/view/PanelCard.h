// The frame of an activity panel: a rounded rectangle of a given radius filled with the theme's
// panel colour and stroked 1 px in its line colour, read from the theme at each paint so that a
// change of appearance shows at the next repaint. Lay children out in it as in any widget. Main
// thread only.
#pragma once

#include <QWidget>

namespace varnex {

class PanelCard : public QWidget {
  Q_OBJECT

 public:
  explicit PanelCard(double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const double radius_;
};

}  // namespace varnex
