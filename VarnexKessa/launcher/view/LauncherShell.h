// Everything of the launcher the app's start-up builds once and keeps: the launcher, the search
// panel, the status panel in its tray item (with the update reminder in its slot), and the
// global hot key; and the app actions that
// reach them (search, drives, connection, settings, the status panel from the menu), plus the
// main menu for the workspace window. Main thread only; the model, the executor, the workers and
// the import queue must outlive it.
#pragma once

#include <QMenuBar>
#include <functional>
#include <memory>

#include "VarnexKessa/launcher/LauncherPresenter.h"
#include "VarnexKessa/launcher/view/GlobalHotKey.h"
#include "VarnexKessa/launcher/view/PanelFactory.h"
#include "VarnexKessa/launcher/view/SearchPanel.h"
#include "VarnexKessa/launcher/view/TrayItem.h"

namespace varnex {

class LauncherShell {
 public:
  // What the app itself does (each may be empty).
  struct AppActions {
    std::function<void()> openWorkspace;  // the extension check, then the workspace window
    std::function<void()> showWorkspace;  // the workspace window (hides the panel first)
    std::function<void()> showSetup;
    std::function<void()> quit;
    std::function<bool()> canCheckForUpdates;
    // False for a copy the app does not update: "Check for Updates…" is not offered.
    std::function<bool()> offersUpdates;
    std::function<void()> checkForUpdates;
  };

  LauncherShell(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                const kessa::ImportQueue& imports, LauncherSources sources, PanelFactory panels,
                AppActions actions, GlobalHotKey::Environment environment = {});
  ~LauncherShell();

  // Shows the tray item and grabs the hot key (the two steps below, in this order).
  void start();
  // Shows the tray item; false when the desktop has no tray.
  bool showTray() { return tray_->show(); }
  // Grabs the hot key; one that cannot be had sets the model's shortcutUnavailable (nothing sets
  // it back).
  void registerHotKey();
  // Fills the workspace window's menu bar.
  void installMenu(QMenuBar& bar);

  // The app's actions.
  void showSearch();
  void showDrives();
  void showConnection();
  void showSettings();
  void showStatusFromMenu();
  void toggleStatus() { tray_->toggleStatus(); }
  // Hides the panel and the status panel (the workspace and setup windows come forward).
  void hideAll();

  LauncherPresenter& launcher() { return *launcher_; }
  SearchPanel& panel() { return *panel_; }
  TrayItem& tray() { return *tray_; }
  GlobalHotKey& hotKey() { return *hotKey_; }

 private:
  KessaModel& model_;
  AppActions actions_;
  std::unique_ptr<LauncherPresenter> launcher_;
  std::unique_ptr<SearchPanel> panel_;
  std::unique_ptr<TrayItem> tray_;
  std::unique_ptr<GlobalHotKey> hotKey_;
};

}  // namespace varnex
