// The app's delegate in this process, offscreen over the model's fixture (the service double,
// the real helper and host): the first window after the bootstrap, windows made once and only
// hidden, the quit held until the model has prepared (one preparation at a time, a refusal shown
// and the next request preparing again), and the URL routes.
#include <gtest/gtest.h>

#include <QShortcut>
#include <fstream>

#include "VarnexKessa/VarnexKessaApp.h"
#include "VarnexKessa/WorkspacePlaceholder.h"
#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/account/view/KessaSettingsView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "platform/HttpClient.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/service/FaultGate.h"
#include "tests/support/Eventually.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;

class VarnexKessaAppTest : public ModelFixture {
 protected:
  VarnexKessaAppTest() { offscreenApp(); }

  std::unique_ptr<VarnexKessaApp> makeApp(VarnexKessaApp::WindowLinks links = {}) {
    VarnexKessaApp::Parts parts{
        .usesNativeHelpers = true,
        .workspace = [this](KessaModel& model, WorkspaceActions) -> std::unique_ptr<QWidget> {
          ++workspacesMade_;
          return std::make_unique<WorkspacePlaceholder>(model);
        },
        .terminate = [this] { ++terminated_; },
        .hooks = {},
        .links = std::move(links)};
    long step = 0;
    for (auto* hook : {&parts.hooks.launcher, &parts.hooks.searchPanel, &parts.hooks.statusItem,
                       &parts.hooks.menu, &parts.hooks.hotKey, &parts.hooks.keyMonitor,
                       &parts.hooks.panelResign})
      *hook = [this, index = step++](VarnexKessaApp&) { steps_.push_back(index); };
    auto app = std::make_unique<VarnexKessaApp>(services_,
                                                ModelOptions{.supportDirectory = support_,
                                                             .nativeHelperDirectory = helpers_,
                                                             .mountRoot = mountRoot_,
                                                             .removeCredential = {}},
                                                std::move(parts));
    return app;
  }

  // Launches `app` and runs until its first window shows.
  void launch(VarnexKessaApp& app) {
    app.launch();
    ASSERT_TRUE(runUntil([&] { return app.ready(); }));
    waitForMounts(app.model());
  }

  static bool shown(const QWidget* window) { return window && window->isVisible(); }

  int workspacesMade_ = 0;
  int terminated_ = 0;
  std::vector<long> steps_;
};

TEST_F(VarnexKessaAppTest, NoWindowBeforeTheBootstrapThenTheWorkspaceMadeOnce) {
  auto app = makeApp();
  app->launch();
  EXPECT_FALSE(app->workspaceWindow());
  EXPECT_FALSE(app->setupWindow());
  ASSERT_TRUE(runUntil([&] { return app->ready(); }));
  // Nothing stored: no session, so the workspace (its sign-in) and not the setup window.
  ASSERT_TRUE(shown(app->workspaceWindow()));
  EXPECT_FALSE(app->setupWindow());
  QWidget* window = app->workspaceWindow();
  EXPECT_EQ(window->windowTitle(), VarnexKessaApp::kWorkspaceTitle);
  EXPECT_EQ(window->size(),
            QSize(VarnexKessaApp::kWorkspaceWidth, VarnexKessaApp::kWorkspaceHeight));
  EXPECT_EQ(window->minimumSize(),
            QSize(VarnexKessaApp::kWorkspaceMinimumWidth, VarnexKessaApp::kWorkspaceMinimumHeight));
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

  window->close();  // hidden, kept
  EXPECT_FALSE(window->isVisible());
  app->openUrls({"varnex-kessa://open/any/path?x=1"});
  ASSERT_TRUE(runUntil([&] { return shown(app->workspaceWindow()); }));
  EXPECT_EQ(app->workspaceWindow(), window);
  EXPECT_EQ(workspacesMade_, 1);
  EXPECT_EQ(steps_, (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));
  // The update controller was started: this build has no updater, so the copy is updated
  // elsewhere, which is no failure, and the menu's "Check for Updates…" cannot act.
  EXPECT_TRUE(app->model().updates().updatedElsewhere.get());
  EXPECT_EQ(app->model().updates().issue.get(), std::nullopt);
  EXPECT_FALSE(app->canCheckForUpdates());
}

TEST_F(VarnexKessaAppTest, TheSettingsWindowIsOpenOverTheWorkspaceWhileTheModelAsksForIt) {
  auto app = makeApp();
  launch(*app);
  EXPECT_EQ(app->settingsWindow(), nullptr);
  app->model().surfaces.showSettings.set(true);
  QDialog* window = app->settingsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->parentWidget(), app->workspaceWindow());
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->size(), QSize(KessaSettingsView::kWidth, KessaSettingsView::kHeight));
  // Its close button closes it and clears the flag; the flag brings a new one on General.
  static_cast<KessaSettingsView*>(window)->closeButton().click();
  EXPECT_FALSE(app->model().surfaces.showSettings.get());
  EXPECT_EQ(app->settingsWindow(), nullptr);
  app->model().surfaces.showSettings.set(true);
  auto* again = static_cast<KessaSettingsView*>(app->settingsWindow());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->presenter().section(), "General");
  // A sign-in clears the flag: the window goes.
  app->model().surfaces.showSettings.set(false);
  EXPECT_EQ(app->settingsWindow(), nullptr);
}

TEST_F(VarnexKessaAppTest, OtherUrlsAndAStrayCallbackChangeNothing) {
  auto app = makeApp();
  launch(*app);
  app->workspaceWindow()->close();
  app->model().catalog.mountAvailable.set(false);
  app->openUrls({"VARNEX-KESSA://open", "varnex-kessa://OPEN", "https://open",
                 "varnex-kessa://auth/callback?state=x&code=" + std::string(64, 'a'), ""});
  executor_.runUntilIdle();
  EXPECT_FALSE(app->workspaceWindow()->isVisible());
  EXPECT_FALSE(app->model().catalog.mountAvailable.get());  // no open-workspace step ran
  EXPECT_FALSE(app->model().surfaces.error.get());
  EXPECT_FALSE(app->model().session.signingIn.get());
}

TEST_F(VarnexKessaAppTest, TheWaitingSignInsCallbackFinishesItAndShowsTheWorkspace) {
  service_->model().setProfile(
      {"6F9619FF-8B86-4011-B42D-00C04FC964FF", "ada@example.com", std::string(64, 'b')});
  settings_.set(KessaModel::kEndpointKey, endpoint());
  auto app = makeApp();
  launch(*app);
  std::vector<std::string> opened;
  browser_ = [&opened](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  app->model().signIn();
  ASSERT_TRUE(runUntil([&] { return browserSignIn_.waiting(); }));
  browser_ = nullptr;
  ASSERT_EQ(opened.size(), 1u);
  kessa::HttpRequest get;
  get.url = opened[0];
  get.maximumBodyBytes = 1 << 16;
  const std::string callback = kessa::HttpClient().perform(get, {}).header("Location").value_or("");

  // Another sign-in's callback is dropped, and the sign-in keeps waiting.
  std::string other = callback;
  char& first = other[other.find("state=") + 6];
  first = first == '0' ? '1' : '0';
  app->openUrls({other});
  EXPECT_TRUE(browserSignIn_.waiting());
  app->workspaceWindow()->close();
  app->openUrls({callback});
  ASSERT_TRUE(runUntil([&] { return !app->model().session.signingIn.get(); }));
  waitForMounts(app->model());
  ASSERT_TRUE(app->model().session.client.get()) << app->model().surfaces.error.get().value_or("");
  EXPECT_EQ(app->model().session.accountEmail.get(), "ada@example.com");
  // didSignIn and the open-workspace step: the setup window, as setup is not done yet.
  ASSERT_TRUE(runUntil([&] { return shown(app->setupWindow()); }));
  EXPECT_EQ(app->setupWindow()->windowTitle(), VarnexKessaApp::kSetupTitle);
  EXPECT_EQ(app->setupWindow()->size(),
            QSize(VarnexKessaApp::kSetupWidth, VarnexKessaApp::kSetupHeight));
}

TEST_F(VarnexKessaAppTest, TheConnectionSheetShowsWhileTheModelAsksForIt) {
  auto app = makeApp();
  launch(*app);
  // The sheets on show that hold the connection view.
  const auto sheets = [] {
    std::vector<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* view = window->findChild<ConnectionView*>();
      if (window->isVisible() && view && view->window() == window) shown.push_back(window);
    }
    return shown;
  };
  EXPECT_TRUE(sheets().empty());
  app->model().surfaces.showConnection.set(true);
  ASSERT_EQ(sheets().size(), 1u);
  // A sheet of the window it opened over, in the middle of it, not a window at the screen's
  // corner.
  QWidget* sheet = sheets().front();
  QWidget* window = app->workspaceWindow()->isVisible() ? app->workspaceWindow() : nullptr;
  if (!window) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top != sheet) window = top;
  }
  ASSERT_TRUE(window);
  EXPECT_EQ(sheet->parentWidget(), window);
  EXPECT_TRUE(sheet->windowFlags() & Qt::Dialog);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_LE((sheet->geometry().center() - window->geometry().center()).manhattanLength(), 4);
  // Its Cancel closes it: the model's request ends and the sheet goes after the click.
  sheet->findChild<ConnectionView*>()->cancelButton().click();
  EXPECT_FALSE(app->model().surfaces.showConnection.get());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheets().empty());
  // Escape closes it as well, and the model hears of it.
  app->model().surfaces.showConnection.set(true);
  ASSERT_EQ(sheets().size(), 1u);
  qobject_cast<QDialog*>(sheets().front())->reject();
  EXPECT_FALSE(app->model().surfaces.showConnection.get());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(sheets().empty());
}

TEST_F(VarnexKessaAppTest, TheLaunchersLinksHideItsPanelsAndGiveTheWorkspaceItsMenu) {
  int hidden = 0;
  std::vector<QMenuBar*> bars;
  auto app = makeApp({.showSearch = {},
                      .showStatusPanel = {},
                      .hide = [&] { ++hidden; },
                      .menu = [&](QMenuBar& bar) { bars.push_back(&bar); }});
  launch(*app);
  EXPECT_EQ(hidden, 1);  // the first window
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->window(), app->workspaceWindow());
  // The menu's application-wide Ctrl+Q alone: a window's own would make the key ambiguous.
  EXPECT_TRUE(app->workspaceWindow()->findChildren<QShortcut*>().isEmpty());
  app->openWorkspace();
  ASSERT_TRUE(runUntil([&] { return hidden == 2; }));
  EXPECT_EQ(bars.size(), 1u);

  // Asked for on the search surface, the connection sheet is the panel's, not the window's.
  app->model().surfaces.activeSurface.set(AppSurface::search);
  app->model().surfaces.showConnection.set(true);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* view = window->findChild<ConnectionView*>();
    EXPECT_FALSE(window->isVisible() && view && view->window() == window);
  }
}

TEST_F(VarnexKessaAppTest, AQuitWaitsForThePreparationAndAPreparedOneTerminates) {
  auto app = makeApp();
  launch(*app);
  app->requestQuit();
  EXPECT_TRUE(app->checkingQuit());
  app->requestQuit();
  ASSERT_TRUE(runUntil([&] { return terminated_ > 0; }));
  executor_.runUntilIdle();
  EXPECT_EQ(terminated_, 1);
  EXPECT_TRUE(app->checkingQuit());
}

TEST_F(VarnexKessaAppTest, ARefusedQuitIsShownAndTheNextRequestPreparesAgain) {
  const std::shared_ptr<kessa::testing::FaultGate> gate = importThatCannotBeSaved();
  ASSERT_FALSE(HasFailure());

  auto app = makeApp();
  launch(*app);
  app->workspaceWindow()->close();
  int closings = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    app->requestQuit();
    ASSERT_TRUE(app->checkingQuit());
    ASSERT_TRUE(runUntil([&] { return app->model().session.closingConnection; }));
    ++closings;
    if (attempt == 0) {
      // A second request while the model prepares starts nothing.
      app->requestQuit();
      gate->open();
    }
    ASSERT_TRUE(runUntil([&] { return !app->checkingQuit(); }));
    executor_.runUntilIdle();
    EXPECT_FALSE(app->model().session.closingConnection);  // no other preparation runs
    EXPECT_EQ(app->model().surfaces.error.get(),
              "Import progress could not be saved on this computer.");
    EXPECT_TRUE(shown(app->workspaceWindow()));
    app->workspaceWindow()->close();
    app->model().surfaces.error.set(std::nullopt);
  }
  EXPECT_EQ(closings, 2);
  EXPECT_EQ(terminated_, 0);
}

}  // namespace
}  // namespace varnex::testing
