/*
 * Builds the launcher's long-lived parts and routes the app's actions between them. The search
 * panel, tray popover, menu and hot key all lead back to the same LauncherPresenter and model.
 * Showing something is either a direct call on the panel or tray, or a flag set on model_.surfaces
 * that views subscribe to.
 */
#include "VarnexKessa/launcher/view/LauncherShell.h"

#include "VarnexKessa/launcher/view/MainMenu.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/shell/ViewParts.h"
#include "VarnexKessa/updates/view/UpdateReminderView.h"

namespace varnex {

LauncherShell::LauncherShell(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                             const kessa::ImportQueue& imports, LauncherSources sources,
                             PanelFactory panels, AppActions actions,
                             GlobalHotKey::Environment environment)
    : model_(model),
      actions_(std::move(actions)),
      launcher_(std::make_unique<LauncherPresenter>(model, executor, workers, std::move(sources))),
      panel_(std::make_unique<SearchPanel>(*launcher_, model, std::move(panels))) {
  // Search and settings go through this shell, while the others are the app's own callbacks passed
  // on unchanged.
  StatusPopover::Actions status{
      .openKessa = actions_.openWorkspace,
      .search = [this] { showSearch(); },
      .setup = actions_.showSetup,
      .settings = [this] { showSettings(); },
      .quit = actions_.quit,
  };
  tray_ = std::make_unique<TrayItem>(std::make_unique<StatusPopover>(model, imports, status));
  tray_->popover().setUpdateReminder(
      new UpdateReminderView(model.updates(), executor, kessa::Clock::system()));
  // Built last, as its callback uses both panel_ and tray_. The callback gives toggle a way to
  // close the status panel.
  hotKey_ = std::make_unique<GlobalHotKey>(
      executor, [this] { panel_->toggle([this] { tray_->closeStatus(); }); },
      std::move(environment));
}

// Members are destroyed in reverse order: the hot key goes before the tray and panel its callback
// uses, and the panel before the launcher it refers to.
LauncherShell::~LauncherShell() = default;

void LauncherShell::start() {
  // The result is not needed here: without a tray the hot key is still registered.
  showTray();
  registerHotKey();
}

void LauncherShell::registerHotKey() {
  if (hotKey_->registerShortcut() != GlobalHotKey::Outcome::registered)
    model_.surfaces.shortcutUnavailable.set(true);
}

void LauncherShell::installMenu(QMenuBar& bar) {
  // The callbacks capture this shell, so it must outlive any use of the menu bar's items.
  MainMenu::build(bar,
                  {{MenuAction::openWorkspace, actions_.openWorkspace},
                   {MenuAction::showSearch, [this] { showSearch(); }},
                   {MenuAction::showStatus, [this] { showStatusFromMenu(); }},
                   {MenuAction::showSettings, [this] { showSettings(); }},
                   {MenuAction::checkForUpdates,
                    [this] {
                      // Asked again at the moment of the click, and an empty canCheckForUpdates
                      // counts as no.
                      if (actions_.canCheckForUpdates && actions_.canCheckForUpdates() &&
                          actions_.checkForUpdates)
                        actions_.checkForUpdates();
                    }},
                   {MenuAction::quit, actions_.quit}},
                  actions_.canCheckForUpdates, actions_.offersUpdates);
}

void LauncherShell::showSearch() {
  tray_->closeStatus();
  // Reset before the panel shows, so it does not appear with the previous query or mode.
  launcher_->reset();
  panel_->showPanel();
}

void LauncherShell::showDrives() {
  // Takes the place of the reset in showSearch: the mode is chosen before the panel appears.
  launcher_->showDrives();
  panel_->showPanel();
}

void LauncherShell::showConnection() {
  // The panel comes first because LauncherView presents the connection sheet only if the search
  // surface is active when the flag changes.
  panel_->showPanel();
  model_.surfaces.showConnection.set(true);
}

void LauncherShell::showSettings() {
  // The workspace window is brought up before the settings flag is set on the model.
  if (actions_.showWorkspace) actions_.showWorkspace();
  model_.surfaces.showSettings.set(true);
}

void LauncherShell::showStatusFromMenu() {
  // After the menu has finished tracking.
  ViewParts::later(model_.executor(), *tray_, [this] { tray_->toggleStatus(); });
}

void LauncherShell::hideAll() {
  tray_->closeStatus();
  if (panel_->isVisible()) panel_->hidePanel();
}

}  // namespace varnex
