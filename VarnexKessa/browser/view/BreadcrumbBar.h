// The bar over the browser's content, 38 high with a line along its bottom: Back (only below the
// drive's root), the drive's name and the folder's path in the muted colour, and Refresh. Main
// thread only; the presenter must outlive the bar.
#pragma once

#include <QWidget>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

class QLabel;

namespace varnex {

class IconButton;

class BreadcrumbBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 38;

  BreadcrumbBar(BrowserViewPresenter& presenter, QWidget* parent = nullptr);

  void apply(const BrowserViewState& state);
  QString title() const;
  bool showsBack() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconButton* back_;
  QLabel* title_;
  IconButton* refresh_;
};

}  // namespace varnex
