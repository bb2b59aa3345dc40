/*
 * Builds one LauncherShell from the app's model and services, and hands the app callbacks that
 * reach it. hooks() and links() only capture this launcher, so both can be called before the shell
 * exists. Each callback checks shell_ when it runs, not when it is made. The launcher hook has to
 * run before the other two, which otherwise do nothing.
 */
#include "VarnexKessa/AppLauncher.h"

#include "VarnexKessa/AppPanels.h"
#include "VarnexKessa/launcher/LocalFiles.h"

namespace varnex {

AppLauncher::~AppLauncher() = default;

void AppLauncher::build(VarnexKessaApp& app) {
  // A repeated launcher step keeps the first shell, so pointers from shell() stay valid.
  if (shell_) return;
  ModelServices& services = services_.services();
  KessaModel& model = app.model();
  LauncherSources sources = LauncherSources::overSavedChanges(model.savedChangesStore());
  // Must come before the shell is made: the sources are moved into it below, and a later install
  // would reach only the moved-from object.
  LocalFiles::install(LocalFiles::ofHome(services_.paths().home, model.mountRoot()), model,
                      services.mountSystem, services.desktop, sources);
  shell_ = std::make_unique<LauncherShell>(
      model, services.executor, services.workers, services.imports, std::move(sources),
      AppPanels::sheets(services, chooser_),
      LauncherShell::AppActions{
          .openWorkspace = [&app] { app.openWorkspace(); },
          .showWorkspace = [&app] { app.showWorkspace(); },
          .showSetup = [&app] { app.showSetup(); },
          .quit = [&app] { app.requestQuit(); },
          .canCheckForUpdates = [&app] { return app.canCheckForUpdates(); },
          .offersUpdates = [&app] { return !app.model().updates().updatedElsewhere.get(); },
          .checkForUpdates = [&app] { app.checkForUpdates(); }});
}

VarnexKessaApp::LaunchHooks AppLauncher::hooks() {
  VarnexKessaApp::LaunchHooks hooks;
  hooks.launcher = [this](VarnexKessaApp& app) { build(app); };
  hooks.statusItem = [this](VarnexKessaApp& app) {
    // No tray (bare X, a desktop without a status notifier host): the window keeps the panel.
    if (shell_ && !shell_->showTray()) app.model().surfaces.statusItemMissing.set(true);
  };
  // Without a shell the key is silently not registered, and nothing retries it here.
  hooks.hotKey = [this](VarnexKessaApp&) {
    if (shell_) shell_->registerHotKey();
  };
  return hooks;
}

VarnexKessaApp::WindowLinks AppLauncher::links() {
  return {.showSearch =
              [this] {
                if (shell_) shell_->showSearch();
              },
          .showStatusPanel =
              [this] {
                if (shell_) shell_->showStatusFromMenu();
              },
          .hide =
              [this] {
                if (shell_) shell_->hideAll();
              },
          .menu =
              [this](QMenuBar& bar) {
                if (shell_) shell_->installMenu(bar);
              }};
}

}  // namespace varnex
