// The floating search panel: a frameless tool window kept on top, 711 wide, holding the
// LauncherView; translucent where a compositing manager runs, so its card's corners are round,
// else opaque in the panel colour, as X11 would draw its transparent corners black. Shown, it is
// placed on the screen under the pointer (never moved while it is visible) and grows downwards as
// the launcher's height changes, its top-left kept. While it is the active window its keys go
// through PanelKeys (Return, Enter, Escape, the arrows), except while a sheet is open. It hides one
// turn of the event loop after it lost activation, unless a sheet is open or it became active
// again. Every hide stops the launcher and sets the surface back to workspace. While the launcher
// asks it to watch this computer's files (localChanges), a notifier on that descriptor tells the
// launcher when they changed, so its local rows follow without a keystroke. Main thread only; the
// launcher and the model must outlive it.
#pragma once

#include <QSocketNotifier>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/launcher/PanelKeys.h"
#include "VarnexKessa/launcher/view/Compositing.h"
#include "VarnexKessa/launcher/view/LauncherView.h"

namespace varnex {

class SearchPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Varnex Kessa Search";

  SearchPanel(LauncherPresenter& launcher, KessaModel& model, PanelFactory panels,
              bool composited = Compositing::running());
  ~SearchPanel() override;

  // Sets the surface to search, places the panel if it is hidden, shows and activates it, and
  // renews the launcher's focus.
  void showPanel();
  // Stops the launcher, hides the panel, sets the surface to workspace.
  void hidePanel();
  // The hot key: hides a visible panel; else resets the launcher and shows it (after `before`,
  // which closes the status panel).
  void toggle(const std::function<void()>& before = {});

  LauncherView& view() const { return *view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void watchLocalFiles(int descriptor);

  LauncherPresenter& launcher_;
  KessaModel& model_;
  PanelKeys keys_;
  LauncherView* view_;
  std::unique_ptr<QSocketNotifier> localChanges_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
