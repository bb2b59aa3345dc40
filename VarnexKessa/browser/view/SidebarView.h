// The browser's sidebar, 200 wide: the "Pinned" filter, the "Locations" header with "New
// location", one row per drive (its name, its mount dot and the location menu, also as the row's
// context menu), "Search" with its shortcut, "Status" (the status panel) on a desktop without a
// tray, the update reminder's place, and the footer with the status line that opens the
// settings. Drawn from the presenter's state at each apply(). Main
// thread only; the presenter must outlive the view.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

class QVBoxLayout;
class QLabel;

namespace varnex {

class IconButton;
class SidebarButton;
class SidebarFooter;

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 200;

  SidebarView(BrowserViewPresenter& presenter, QWidget* parent = nullptr);

  void apply(const BrowserViewState& state);
  // Opens the location menu of the drive `id` under its row's menu button; the menu on show.
  QMenu* openLocationMenu(const std::string& id);
  QMenu* openMenu() const { return menu_; }
  // Where the update reminder goes (empty until it is built).
  QWidget* updateReminderSlot() const { return reminderSlot_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Row {
    std::string id;
    SidebarButton* button;
    IconButton* menu;
  };
  void rebuildRows(const BrowserViewState& state);
  QMenu* showMenu(const SidebarDrive& drive, QPoint at);

  BrowserViewPresenter& presenter_;
  BrowserViewState state_;
  SidebarButton* pinned_;
  IconButton* newLocation_;
  QVBoxLayout* rowsLayout_;
  std::vector<Row> rows_;
  SidebarButton* search_;
  SidebarButton* status_;
  QWidget* reminderSlot_;
  SidebarFooter* footer_;
  QPointer<QMenu> menu_;
};

}  // namespace varnex
