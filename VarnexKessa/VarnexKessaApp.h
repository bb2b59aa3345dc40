// The app's delegate for the life of the process: it owns the model and the two windows, runs
// start-up, routes the app's URLs, and holds every quit until the model has prepared for it.
//
//   created --launch()--> launched (shell built, bootstrap running) --bootstrap ends--> ready
//   (workspace or setup window shown) --requestQuit()--> quitting (checkingQuit) --prepared-->
//   terminated (Parts::terminate) | --refused--> ready, the failure in the model's error
//
// Start-up, in order: the font, the appearance setting, then the launcher, search panel, status
// item and menu steps (hooks that the launcher fills; empty ones do nothing), the start of the
// update controller, the hot-key, key-monitor and panel-resign steps, the model's didSignIn, and
// the bootstrap, after which the first window shows. While the model's showSettings is set, the
// settings window (KessaSettingsView) is open over the workspace window; closing it clears the
// flag. The workspace (1120 × 740, at least 940 × 620) and setup (900 × 650, fixed) windows are
// made once, centred, and only hidden when closed; closing the last one does not quit. Ctrl+Q in
// either window, the termination signals (TerminationSignals) and the session's end all come to
// requestQuit(); nothing is ejected on quit. With the launcher's links, a window showing first
// hides the search and status panels, and the workspace window carries the main menu. Main thread
// only; the services must outlive it.
#pragma once

#include <QDialog>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/WorkspaceContent.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/view/QtFileChooser.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class VarnexKessaApp {
 public:
  // The start-up steps the launcher fills; each is called once, in launch(), in this order.
  struct LaunchHooks {
    std::function<void(VarnexKessaApp&)> launcher;
    std::function<void(VarnexKessaApp&)> searchPanel;
    std::function<void(VarnexKessaApp&)> statusItem;
    std::function<void(VarnexKessaApp&)> menu;
    std::function<void(VarnexKessaApp&)> hotKey;
    std::function<void(VarnexKessaApp&)> keyMonitor;
    std::function<void(VarnexKessaApp&)> panelResign;
  };
  // What the launcher lends the windows; each may be empty.
  struct WindowLinks {
    std::function<void()> showSearch;  // the workspace's search action
    // The workspace's way to the status panel where the desktop has no tray.
    std::function<void()> showStatusPanel;
    std::function<void()> hide;  // before a window shows: the search and status panels go
    // Fills the workspace window's menu bar; its application-wide Ctrl+Q then stands for the
    // windows' own.
    std::function<void(QMenuBar&)> menu;
  };
  struct Parts {
    // The app mounts through its own helper (MountSystem::usesNativeHelpers), for the setup view.
    bool usesNativeHelpers = true;
    WorkspaceContent workspace;
    // Opens the sign-in's help links (the settings' sign-in panel).
    SignInView::LinkOpener openLink = {};
    // Ends the event loop once the model has prepared for a quit.
    std::function<void()> terminate;
    LaunchHooks hooks;
    WindowLinks links = {};
  };

  static constexpr int kWorkspaceWidth = 1120, kWorkspaceHeight = 740;
  static constexpr int kWorkspaceMinimumWidth = 940, kWorkspaceMinimumHeight = 620;
  static constexpr int kSetupWidth = 900, kSetupHeight = 650;
  static constexpr const char* kWorkspaceTitle = "Varnex Kessa";
  static constexpr const char* kSetupTitle = "Set Up Varnex Kessa";
  // The settings key of the appearance ("System", "Dark", "Light"); stored: never change.
  static constexpr const char* kAppearanceKey = "appearance";

  // Builds the model; touches no network, keyring or window.
  VarnexKessaApp(ModelServices& services, ModelOptions options, Parts parts);
  ~VarnexKessaApp();
  VarnexKessaApp(const VarnexKessaApp&) = delete;
  VarnexKessaApp& operator=(const VarnexKessaApp&) = delete;

  // The start-up sequence; once.
  void launch();
  // Routes URLs one by one: the waiting sign-in's callback finishes it, "varnex-kessa://open…"
  // brings the workspace forward, anything else is ignored without a word.
  void openUrls(const std::vector<std::string>& urls);
  // Another start of the app, or the user asking for the app: the open-workspace step.
  void openWorkspace();
  // The workspace window, or the setup window while the model requires setup.
  void showWorkspace();
  // The setup window, or the workspace window once the model no longer requires setup.
  void showSetup();
  // The only way out: prepares the model (once at a time) and terminates when that succeeds.
  void requestQuit();
  // "Check for Updates…": whether it can act now, and the user's check (nothing unless it can).
  bool canCheckForUpdates();
  void checkForUpdates();

  KessaModel& model() { return *model_; }
  bool checkingQuit() const { return checkingQuit_; }
  bool ready() const { return ready_; }
  // Absent until first shown.
  QWidget* workspaceWindow() const { return workspaceWindow_.get(); }
  QWidget* setupWindow() const { return setupWindow_.get(); }
  // While the model's showSettings is set.
  QDialog* settingsWindow() const { return settingsWindow_.get(); }

 private:
  void start(MainTask task);
  void applyAppearance();
  void followConnectionSheet();
  void followSettings();
  MainTask bootstrapTask();
  MainTask openWorkspaceTask();
  MainTask quitTask();
  std::unique_ptr<QWidget> makeWindow(const char* title, std::unique_ptr<QWidget> content,
                                      bool withMenu);

  ModelServices& services_;
  Parts parts_;
  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<QWidget> workspaceWindow_;
  std::unique_ptr<QWidget> setupWindow_;
  QPointer<QDialog> connectionSheet_;
  std::unique_ptr<QDialog> settingsWindow_;
  // The panels' file panels over the settings window (the recovery copy's folder).
  QtFileChooser sheetChooser_;
  bool launched_ = false;
  bool ready_ = false;
  bool checkingQuit_ = false;
  std::vector<Subscription> subscriptions_;
  // Last: abandoned first, so no task resumes into the fields above.
  std::list<MainTask> tasks_;
};

}  // namespace varnex
