// The launcher's rows, painted (no widget per row): 47-point rows 2 apart inside 12 points of
// padding, the selected one on the selected colour, each with its icon, title, subtitle, trailing
// text and an ellipsis button (opaque on the selected row, half opaque elsewhere) that opens the
// row's actions, as a secondary click does. A click selects and performs the row; a change of
// the selection scrolls that row into view. Main thread only; the presenter and the launcher
// must outlive it.
#pragma once

#include <QAbstractScrollArea>
#include <QRect>

#include "VarnexKessa/launcher/LauncherViewPresenter.h"

namespace varnex {

class ResultList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kPadding = 12;
  static constexpr int kRowHeight = 47;
  static constexpr int kRowStep = 49;

  ResultList(LauncherPresenter& launcher, LauncherViewPresenter& presenter,
             QWidget* parent = nullptr);

  // Call after the rows or the selection changed.
  void refresh();
  // The row under `point` of the viewport; -1 for none.
  int rowAt(QPoint point) const;
  // Row `index`'s rectangle in the viewport, and its ellipsis button's.
  QRect rowRect(int index) const;
  QRect ellipsisRect(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showActions(int index, QPoint global);
  void scrollToSelection();
  int contentHeight() const;

  LauncherPresenter& launcher_;
  LauncherViewPresenter& presenter_;
};

}  // namespace varnex
