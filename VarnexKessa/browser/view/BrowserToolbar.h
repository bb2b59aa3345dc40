// The browser's toolbar: Import, the Create menu ("New folder"), while entries are selected
// "Open", the trash button and the count, then the sort menu ("Sort by" with the four keys,
// "Ascending", "Folders on top"), the grid and list buttons and "Open in File Manager". The
// trash button asks `confirmDelete` (the window's confirmation) rather than deleting itself. Main
// thread only; the presenter must outlive the toolbar.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

class QLabel;

namespace varnex {

class FlatButton;
class IconButton;
class ViewModeButton;

class BrowserToolbar : public QWidget {
  Q_OBJECT

 public:
  BrowserToolbar(BrowserViewPresenter& presenter, std::function<void()> confirmDelete,
                 QWidget* parent = nullptr);

  void apply(const BrowserViewState& state);
  // Opens the sort menu under its button; the menu on show.
  QMenu* openSortMenu();
  QMenu* openMenu() const { return menu_; }

 private:
  QMenu* popupUnder(QWidget* button, QMenu* menu);

  BrowserViewPresenter& presenter_;
  const std::function<void()> confirmDelete_;
  BrowserViewState state_;
  FlatButton* import_;
  IconButton* create_;
  QWidget* selectionGroup_;
  IconButton* trash_;
  QLabel* count_;
  IconButton* sort_;
  ViewModeButton* gridButton_;
  ViewModeButton* listButton_;
  QPointer<QMenu> menu_;
};

}  // namespace varnex
