// A borderless square button for one symbol: the icon centred in exactly 32 × 32 px, all of it
// clickable; 0.45 opaque when disabled, 0.6 while pressed. Main thread only.
#pragma once

#include <QAbstractButton>

namespace varnex {

class IconButton : public QAbstractButton {
  Q_OBJECT

 public:
  // `icon` is drawn at 16 × 16 px; `tip` is its tooltip and accessible name.
  IconButton(const QIcon& icon, const QString& tip, QWidget* parent = nullptr);

  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnex
