// The real services of the app's model, in one object built at start-up: the Qt main executor,
// the workers, the settings in the user's config folder, clients over the process's scheduler,
// the mount system and the mount controllers with the helpers beside the program, the import
// queue, the Secret Service through libsecret, the browser sign-in opening pages with the
// desktop's browser (xdg-open), app.json, the desktop, Qt's alerts and file panels, and the
// application's state.
// Make it on the main thread after the QApplication; it must outlive the model. Main thread only.
#pragma once

#include <memory>

#include "VarnexKessa/QtDialogs.h"
#include "VarnexKessa/account/core/LibsecretStore.h"
#include "VarnexKessa/model/LinuxDesktop.h"
#include "VarnexKessa/model/ModelServices.h"
#include "VarnexKessa/mount/HelperLauncher.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "VarnexKessa/shell/QtFilePanels.h"
#include "VarnexKessa/shell/QtMainExecutor.h"

namespace varnex {

class AppServices {
 public:
  // Throws std::runtime_error when HOME is not an absolute path.
  AppServices();
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  ModelServices& services() { return *services_; }
  BrowserSignIn& browserSignIn() { return browserSignIn_; }
  const DefaultPaths& paths() const { return paths_; }

  // Hands `url` to the desktop's browser through xdg-open; false when it cannot be started.
  static bool openInBrowser(const std::string& url);

 private:
  const DefaultPaths paths_;
  QtMainExecutor executor_;
  SettingsStore settings_;
  MountSystem mountSystem_;
  SidebarEntries sidebar_;
  SystemPrograms programs_;
  ProgramRunner runner_;
  HelperLauncher launcher_;
  MountRelease release_;
  kessa::ImportQueue imports_;
  LibsecretStore secrets_;
  BrowserSignIn browserSignIn_;
  QtConfirm confirm_;
  QtAppActivity activity_;
  // Free-standing, modeless panels: downloads and the cache location ask for them.
  QtFilePanels panels_;
  // Closed first at the end, so the work still running posts back into a live executor and
  // finds the parts above.
  std::optional<kessa::TaskGroup> workers_{std::in_place};
  std::unique_ptr<MountContext> context_;
  std::unique_ptr<LinuxDesktop> desktop_;
  std::unique_ptr<ModelServices> services_;
};

}  // namespace varnex
