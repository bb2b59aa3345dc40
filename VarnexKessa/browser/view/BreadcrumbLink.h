// One ancestor part of the breadcrumb bar: its text in the muted colour, turning to the ink
// colour and underlined while the pointer is over it or it has the keyboard's focus; a click,
// Space or Return activates it. Reached with Tab. Main thread only.
#pragma once

#include <QAbstractButton>

namespace varnex {

class BreadcrumbLink : public QAbstractButton {
  Q_OBJECT

 public:
  explicit BreadcrumbLink(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Whether it draws its hover cue now (pointer over it, or the focus).
  bool highlighted() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace varnex
