// The status panel: the header (mark, title, account line, connection badge), "Open Varnex
// Kessa", the review row, the drives with open and eject buttons (59 high for one, 125 for more,
// scrolling), the network card, and the menu rows (search, the update reminder's slot, settings,
// setup, quit). Rebuilt from StatusPanelPresenter on refresh() and on every change of the model
// it shows. Main thread only; the model and the import queue must outlive it.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/launcher/StatusPanelPresenter.h"

class QVBoxLayout;

namespace varnex {

class StatusPopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 350;

  struct Actions {
    std::function<void()> openKessa;
    std::function<void()> search;
    std::function<void()> setup;
    std::function<void()> settings;
    std::function<void()> quit;
  };

  StatusPopover(KessaModel& model, const kessa::ImportQueue& imports, Actions actions,
                QWidget* parent = nullptr);

  // Reads the model and the queue again and rebuilds the content.
  void refresh();
  // Where the update reminder goes (between search and settings); the popover owns `reminder`.
  void setUpdateReminder(QWidget* reminder);
  const StatusPanelState& state() const { return state_; }

 protected:
  // Takes the keyboard's focus, so Escape and the hot key reach keyPressEvent.
  void showEvent(QShowEvent* event) override;
  // Escape hides the panel's window; the global hot key (Super+Shift+Space) runs `search`, as it
  // does while the panel is closed.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  QWidget* driveRow(const StatusPanelState::DriveRow& row);
  QWidget* menuRow(const QString& title, const char* icon, const QString& key,
                   std::function<void()> action);

  KessaModel& model_;
  StatusPanelPresenter presenter_;
  Actions actions_;
  StatusPanelState state_;
  QWidget* content_ = nullptr;
  QWidget* reminder_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
