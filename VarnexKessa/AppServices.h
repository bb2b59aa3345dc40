// The real services of the app's model, in one object built at start-up: the Qt main executor,
// the workers, the settings in the user's config folder, clients over the process's scheduler,
// the mount system and the mount controllers with the helpers beside the program, the import
// queue, the Secret Service through libsecret, the browser sign-in opening pages with the
// desktop's browser (xdg-open, whose outcome it is told), app.json, the desktop, Qt's alerts and
// file panels, the application's state, and the updater of a copy installed from the release
// tarball (FeedUpdater with the app's own prompt dialog), which after an install asks the app to
// quit and names the new program for the restart. Make it on the main thread after the
// QApplication; it must outlive the model. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "VarnexKessa/QtDialogs.h"
#include "VarnexKessa/QtFilePanels.h"
#include "VarnexKessa/app/updates/FeedUpdater.h"
#include "VarnexKessa/browser/ThumbnailPreviews.h"
#include "VarnexKessa/model/LinuxDesktop.h"
#include "VarnexKessa/model/ModelServices.h"
#include "VarnexKessa/mount/HelperLauncher.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "VarnexKessa/shell/QtMainExecutor.h"
#include "VarnexKessa/signin/LibsecretStore.h"
#include "VarnexKessa/updates/view/UpdatePromptDialog.h"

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

  // Hands `url` to the desktop's browser through xdg-open, and later calls `reported` (when
  // given) on the main thread with whether xdg-open found a browser for it: false when it cannot
  // start or exits with a failure (3: no method available). Its output goes nowhere: it may
  // print the address, which is never logged.
  static void openInBrowser(const std::string& url, std::function<void(bool)> reported = {});

  // What the updater trusts and where it installs: FeedUpdater::releaseSetup() unless replaced
  // (only the test build does) before the updater is made.
  void setUpdateSetup(FeedUpdaterSetup setup) { updateSetup_ = std::move(setup); }
  // How the app quits once a release was installed (its requestQuit).
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // The new release's program to start in place of this one once the app has quit; none unless
  // an install asked for it.
  const std::optional<std::filesystem::path>& restartProgram() const { return restart_; }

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
  // The previews of the browser's cells, rendered by the helper beside the program.
  ThumbnailPreviews previews_{ThumbnailPipeline::shared(), executor_};
  std::unique_ptr<ModelServices> services_;
  FeedUpdaterSetup updateSetup_ =
      FeedUpdater::releaseSetup(AppInfo::ofThisProgram(), InstallLayout::ofThisProgram());
  std::unique_ptr<UpdatePromptDialog> prompt_;
  std::function<void()> quit_;
  std::optional<std::filesystem::path> restart_;
};

}  // namespace varnex
