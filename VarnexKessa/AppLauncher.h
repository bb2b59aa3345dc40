// The launcher in the app: the app's launcher step builds LauncherShell over the app's model (the
// launcher over the saved changes' searches and this computer's files, the search panel, the
// tray item with its status panel, the hot key), the status-item step shows the tray item and
// the hot-key step grabs the key; the key filter and the hide on deactivation come with the
// panel. The app's windows get the search action, the hide of both panels and the main menu.
// Main thread only; `services` must outlive it, and it must be destroyed before the app it was
// given to.
#pragma once

#include <memory>

#include "VarnexKessa/AppServices.h"
#include "VarnexKessa/VarnexKessaApp.h"
#include "VarnexKessa/browser/view/QtFileChooser.h"
#include "VarnexKessa/launcher/view/LauncherShell.h"

namespace varnex {

class AppLauncher {
 public:
  explicit AppLauncher(AppServices& services) : services_(services) {}
  ~AppLauncher();
  AppLauncher(const AppLauncher&) = delete;
  AppLauncher& operator=(const AppLauncher&) = delete;

  // The app's start-up steps that build and start the launcher (the updates step stays empty).
  VarnexKessaApp::LaunchHooks hooks();
  // What the launcher lends the app's windows; each does nothing before the launcher step.
  VarnexKessaApp::WindowLinks links();

  // Absent until the app's launcher step.
  LauncherShell* shell() const { return shell_.get(); }

 private:
  void build(VarnexKessaApp& app);

  AppServices& services_;
  // The panels' file panels (the recovery copy's folder) for the launcher's sheets.
  QtFileChooser chooser_;
  std::unique_ptr<LauncherShell> shell_;
};

}  // namespace varnex
