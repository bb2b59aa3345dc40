/*
 * Runs the app's windows from the model's state: launch() wires hooks and subscriptions and starts
 * the bootstrap task, and showWorkspace() and showSetup() pick the window by asking the catalog
 * whether setup is required. Work that waits runs as coroutines held in tasks_, which start() puts
 * on the services' executor and workers. The connection sheet and the settings window follow flags
 * on the model's surfaces, so closing them goes through the flag as well. Quit requests meet in
 * requestQuit(), where checkingQuit_ lets one preparation run at a time.
 */
#include "VarnexKessa/VarnexKessaApp.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QVBoxLayout>

#include "VarnexKessa/AppPanels.h"
#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/account/view/KessaSettingsView.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/setup/view/SetupView.h"
#include "VarnexKessa/shell/AppStyle.h"
#include "VarnexKessa/shell/ScrollAreaAccessibility.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/SystemAppearance.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/signin/BrowserSignInProof.h"
#include "platform/UrlParts.h"

namespace varnex {

namespace {

void centre(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Works on the frame, as move() places the frame's corner, not the content's. A frame of 1120 ×
  // 740 in an available area of 1920 × 1040 at the origin gets its corner at (400, 150).
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

void bringForward(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

VarnexKessaApp::VarnexKessaApp(ModelServices& services, ModelOptions options, Parts parts)
    : services_(services),
      parts_(std::move(parts)),
      model_(std::make_unique<KessaModel>(services, std::move(options))) {}

VarnexKessaApp::~VarnexKessaApp() {
  // The tasks first: none resumes into the windows or the model below.
  tasks_.clear();
  // The callback captures this, so it is cut before the members it uses go.
  model_->didSignIn = nullptr;
}

void VarnexKessaApp::start(MainTask task) {
  // Ended tasks are dropped when the next one starts, not as they end. The list keeps the other
  // tasks where they are while one is added or removed, and the new task is stored before it
  // starts, so it runs from its final place.
  tasks_.remove_if([](const MainTask& ended) { return ended.done(); });
  tasks_.push_back(std::move(task));
  tasks_.back().start(services_.executor, services_.workers);
}

void VarnexKessaApp::launch() {
  if (launched_) return;
  launched_ = true;
  QGuiApplication::setQuitOnLastWindowClosed(false);
  ScrollAreaAccessibility::install();
  AppStyle::install();
  Theme::registerFonts();
  applyAppearance();
  const LaunchHooks& hooks = parts_.hooks;
  for (const auto* step : {&hooks.launcher, &hooks.searchPanel, &hooks.statusItem, &hooks.menu})
    if (*step) (*step)(*this);
  // Once the menu exists; a copy that cannot update says why in the controller's issue.
  model_->updates().start();
  for (const auto* step : {&hooks.hotKey, &hooks.keyMonitor, &hooks.panelResign})
    if (*step) (*step)(*this);
  model_->didSignIn = [this] {
    model_->surfaces.showSettings.set(false);
    showWorkspace();
  };
  // The session's end asks like any other quit.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                   [this](QSessionManager&) { requestQuit(); });
  // Both subscriptions stand before the bootstrap starts, so a flag changed during it reaches
  // them.
  followConnectionSheet();
  followSettings();
  start(bootstrapTask());
}

void VarnexKessaApp::applyAppearance() {
  const std::optional<std::string> setting = services_.settings.get<std::string>(kAppearanceKey);
  // A missing setting counts as "System". A stored text other than "System" and "Dark", even an
  // unknown one, gives the light appearance.
  if (!setting || *setting == "System") {
    Theme::setAppearance(SystemAppearance::read());
  } else {
    Theme::setAppearance(*setting == "Dark" ? Appearance::dark : Appearance::light);
  }
}

MainTask VarnexKessaApp::bootstrapTask() {
  auto bootstrap = join(model_->bootstrap());
  co_await bootstrap;
  ready_ = true;
  showWorkspace();
}

void VarnexKessaApp::openUrls(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    BrowserSignIn& signIn = services_.browserSignIn;
    // While a sign-in waits, the proof's parser serves as a test: its result is dropped and only
    // whether it throws counts. A URL that passes finishes the sign-in and skips the check below;
    // one that fails is still tried as an open link.
    if (const std::optional<std::string>& pending = signIn.pendingID()) {
      bool valid = true;
      try {
        (void)BrowserSignInProof::code(url, *pending);
      } catch (const std::exception&) {
        valid = false;  // not this sign-in's callback: dropped without a word
      }
      if (valid) {
        signIn.finish(url);
        openWorkspace();
        continue;
      }
    }
    // Plain comparisons of the texts as written: no case folding.
    const std::optional<kessa::UrlParts> parts = kessa::UrlParts::parse(url);
    if (parts && parts->scheme == "varnex-kessa" && parts->host == "open") openWorkspace();
  }
}

void VarnexKessaApp::openWorkspace() { start(openWorkspaceTask()); }

// The mount readiness is refreshed first, and only then does showWorkspace() decide which window
// to show.
MainTask VarnexKessaApp::openWorkspaceTask() {
  auto readiness = join(model_->refreshMountReadiness());
  co_await readiness;
  showWorkspace();
}

std::unique_ptr<QWidget> VarnexKessaApp::makeWindow(const char* title,
                                                    std::unique_ptr<QWidget> content,
                                                    bool withMenu) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(title);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // release() gives up ownership because addWidget makes the content a child of the window, which
  // then deletes it.
  layout->addWidget(content.release());
  if (withMenu && parts_.links.menu) {
    auto* bar = new QMenuBar(window.get());
    layout->setMenuBar(bar);
    parts_.links.menu(*bar);
  }
  // Beside the menu's application-wide Ctrl+Q, a window's own would make the key ambiguous.
  if (!parts_.links.menu) {
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window.get());
    QObject::connect(quit, &QShortcut::activated, window.get(), [this] { requestQuit(); });
  }
  return window;
}

void VarnexKessaApp::showWorkspace() {
  // showSetup() asks the same question and turns back on the opposite answer, so the two do not
  // call each other in circles while the catalog's answer holds.
  if (model_->catalog.requiresSetup()) {
    showSetup();
    return;
  }
  if (parts_.links.hide) parts_.links.hide();
  // Hidden, not destroyed: this call may come from the setup view's own finish callback.
  if (setupWindow_) setupWindow_->hide();
  model_->surfaces.activeSurface.set(AppSurface::workspace);
  if (!workspaceWindow_) {
    WorkspaceActions actions{.search =
                                 [this] {
                                   if (parts_.links.showSearch) parts_.links.showSearch();
                                 },
                             .setup = [this] { showSetup(); },
                             .statusPanel =
                                 [this] {
                                   if (parts_.links.showStatusPanel) parts_.links.showStatusPanel();
                                 }};
    workspaceWindow_ =
        makeWindow(kWorkspaceTitle, parts_.workspace(*model_, std::move(actions)), true);
    workspaceWindow_->setMinimumSize(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight);
    workspaceWindow_->resize(kWorkspaceWidth, kWorkspaceHeight);
    centre(*workspaceWindow_);
  }
  bringForward(*workspaceWindow_);
}

void VarnexKessaApp::showSetup() {
  if (!model_->catalog.requiresSetup()) {
    showWorkspace();
    return;
  }
  if (parts_.links.hide) parts_.links.hide();
  model_->surfaces.activeSurface.set(AppSurface::workspace);
  if (!setupWindow_) {
    // `finish` may run twice in a row: showWorkspace reuses its windows.
    setupWindow_ = makeWindow(
        kSetupTitle,
        std::make_unique<SetupView>(*model_, parts_.usesNativeHelpers, [this] { showWorkspace(); }),
        false);
    setupWindow_->setFixedSize(kSetupWidth, kSetupHeight);
    centre(*setupWindow_);
  }
  bringForward(*setupWindow_);
}

void VarnexKessaApp::followConnectionSheet() {
  subscriptions_.push_back(model_->surfaces.showConnection.subscribe([this](bool shown) {
    if (!shown) {
      // It may be its own Cancel that asked: the sheet goes once that click has ended.
      if (QDialog* sheet = connectionSheet_) {
        // Forgotten and disconnected before it is hidden, so the old sheet cannot clear the flag
        // again, and a new request can open another sheet while this one waits for its deletion.
        connectionSheet_ = nullptr;
        sheet->disconnect();
        sheet->hide();
        sheet->deleteLater();
      }
      return;
    }
    // On the search panel, the launcher's own sheet asks for the connection.
    if (connectionSheet_ || model_->surfaces.activeSurface.get() == AppSurface::search) return;
    // Without a visible workspace window the setup window owns the sheet; if that was never made
    // either, the sheet has no parent.
    QWidget* owner = workspaceWindow_ && workspaceWindow_->isVisible() ? workspaceWindow_.get()
                                                                       : setupWindow_.get();
    auto* sheet = new SheetDialog(owner);
    sheet->setWindowTitle("Connect");
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(SheetDialog::kBorder, SheetDialog::kBorder, SheetDialog::kBorder,
                               SheetDialog::kBorder);
    layout->addWidget(
        new ConnectionView(*model_, [this] { model_->surfaces.showConnection.set(false); }));
    // Escape or the window's close button end the model's request too.
    QObject::connect(sheet, &QDialog::finished, sheet,
                     [this] { model_->surfaces.showConnection.set(false); });
    sheet->open();
    connectionSheet_ = sheet;
  }));
}

bool VarnexKessaApp::canCheckForUpdates() { return model_->updates().canCheck.get(); }

void VarnexKessaApp::checkForUpdates() { model_->updates().checkForUpdates(); }

void VarnexKessaApp::followSettings() {
  subscriptions_.push_back(model_->surfaces.showSettings.subscribe([this](bool shown) {
    if (!shown) {
      // It may be its own close button that asked: the window goes once that click has ended.
      if (settingsWindow_) {
        settingsWindow_->hide();
        // release() empties the pointer at once while the window lives on until the event loop
        // deletes it, so a new request meanwhile builds a new window.
        settingsWindow_.release()->deleteLater();
      }
      return;
    }
    if (settingsWindow_) return;
    KessaModel& model = *model_;
    const PanelFactory panels = AppPanels::sheets(services_, sheetChooser_);
    settingsWindow_ = std::make_unique<KessaSettingsView>(
        SettingsWindowParts{.general = {.model = model,
                                        .browserSignIn = services_.browserSignIn,
                                        .openLink = parts_.openLink,
                                        .settings = services_.settings,
                                        .signOut = [&model] { model.run(model.signOut()); },
                                        .dismiss = {},
                                        .appearanceChanged = {}},
                            .executor = services_.executor,
                            .workers = services_.workers,
                            .refresh = KessaSettingsView::refreshOf(model),
                            .sheets = {.accessKeys = panels.accessKeys,
                                       .offlineFiles = panels.offlineFiles,
                                       .savedChanges = panels.savedChanges},
                            .setup = [this] { showSetup(); },
                            .applyNetworkPolicy = {}},
        workspaceWindow_.get());
    // The panels were given the chooser before this window existed, so it learns its window here.
    sheetChooser_.setWindow(settingsWindow_.get());
    QObject::connect(settingsWindow_.get(), &QDialog::finished, settingsWindow_.get(),
                     [this] { model_->surfaces.showSettings.set(false); });
    settingsWindow_->open();
  }));
}

void VarnexKessaApp::requestQuit() {
  // A quit being prepared gives the answer for every request meanwhile.
  if (checkingQuit_) return;
  // Set before the task starts, so a request that arrives while the model prepares returns at the
  // test above.
  checkingQuit_ = true;
  start(quitTask());
}

MainTask VarnexKessaApp::quitTask() {
  // Stays empty when the preparation succeeds; otherwise it keeps the failure's text beyond the
  // catch block.
  std::optional<std::string> refused;
  try {
    auto prepare = join(model_->prepareForQuit());
    co_await prepare;
  } catch (const std::exception& failure) {
    refused = failureText(failure);
  }
  if (!refused) {
    // checkingQuit stays set: the process ends.
    if (parts_.terminate) parts_.terminate();
    co_return;
  }
  // Cleared after a refusal so that the user can ask to quit again; the error is set before a
  // window comes forward.
  checkingQuit_ = false;
  model_->surfaces.error.set(*refused);
  showWorkspace();
}

}  // namespace varnex
