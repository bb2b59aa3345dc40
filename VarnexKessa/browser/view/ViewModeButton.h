// One of the toolbar's two layout buttons: a symbol centred in 32 × 32 on a rounded rectangle
// (radius 7) filled with the input colour while checked; its title is its tooltip and accessible
// name. Main thread only.
#pragma once

#include <QAbstractButton>
#include <string>

namespace varnex {

class ViewModeButton : public QAbstractButton {
  Q_OBJECT

 public:
  ViewModeButton(std::string symbol, const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const std::string symbol_;
};

}  // namespace varnex
