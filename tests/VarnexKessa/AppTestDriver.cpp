/*
 * Lets a test process steer and inspect the running app over a pipe. A socket notifier on standard
 * input wakes the driver from Qt's event loop; the bytes read are gathered in a buffer, cut into
 * lines, and each line is turned into one reply written to standard output. Commands either act
 * through the model, the app or a real button, or collect model and window state into a JSON
 * object. Separately, subscriptions to the model stamp the moments a client and drives first
 * appear, which a later command reports. Everything runs on the event loop's thread, so a reply is
 * a consistent view of the state.
 */
#include "tests/VarnexKessa/AppTestDriver.h"

#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "VarnexKessa/setup/view/SetupView.h"
#include "VarnexKessa/shell/AlertSheet.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/updates/view/UpdatePromptDialog.h"
#include "platform/Json.h"

namespace varnex::testing {

AppTestDriver::AppTestDriver(VarnexKessaApp& app, LauncherShell* shell)
    : app_(app),
      shell_(shell),
      input_(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read)) {
  // The notifier is also the context object, so the connection ends with it and the captured
  // driver is not called once its notifier is gone.
  QObject::connect(input_.get(), &QSocketNotifier::activated, input_.get(),
                   [this] { readCommands(); });
  KessaModel& model = app_.model();
  const auto firstClient = [this](const auto& client) {
    // Zero stands for "not yet", so only the first non-null client is stamped; signing out and in
    // again leaves the time as it was.
    if (client && client_ == 0) client_ = now();
  };
  const auto firstDrives = [this](const std::vector<kessa::Drive>& drives) {
    if (!drives.empty() && drives_ == 0) drives_ = now();
  };
  // Values the model already holds are stamped here, before subscribing. The zero checks make a
  // repeated report of the same value harmless.
  firstClient(model.session.client.get());
  firstDrives(model.catalog.drives.get());
  subscriptions_.push_back(model.session.client.subscribe(firstClient));
  subscriptions_.push_back(model.catalog.drives.subscribe(firstDrives));
}

std::int64_t AppTestDriver::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Does a single read per wake-up, since a second one could block the event loop. Input beyond 256
// bytes stays in the pipe and wakes the notifier again.
void AppTestDriver::readCommands() {
  char bytes[256];
  const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
  // At end of input the descriptor stays readable, so a notifier left enabled would fire over and
  // over.
  if (got <= 0) {
    input_->setEnabled(false);  // the test closed its end
    return;
  }
  pending_.append(bytes, static_cast<std::size_t>(got));
  // A read may end mid-line or hold several lines. With "state\nche" pending, "state" is answered
  // and "che" waits until a later read brings "ck\n".
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string reply = answer(pending_.substr(0, end)) + "\n";
    pending_.erase(0, end + 1);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    // Standard output to a pipe is fully buffered; without the flush the test would wait for a
    // reply still held here.
    std::fflush(stdout);
  }
}

// Matches the whole line exactly and returns the reply without its newline. An action whose window
// or button is not on show gives "none", and an unmatched line gives "unknown", so the test gets a
// reply either way.
std::string AppTestDriver::answer(const std::string& command) {
  if (command == "signin") {
    app_.model().signIn();
    return "ok";
  }
  if (command == "setup") {
    QWidget* window = app_.setupWindow();
    auto* view = window ? window->findChild<SetupView*>() : nullptr;
    // A null window also leaves the view null, so the first check guards the call on the window.
    if (!view || !window->isVisible()) return "none";
    view->mainButton().click();
    return "ok";
  }
  if (command == "check") {
    if (!app_.canCheckForUpdates()) return "none";
    app_.checkForUpdates();
    return "ok";
  }
  if (command == "install") {
    // Top-level widgets include hidden ones and unrelated alerts, so the sheet is recognised by
    // being visible and having a button with the install text.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<AlertSheet*>(window);
      if (!box || !box->isVisible()) continue;
      for (FlatButton* button : box->buttons()) {
        if (button->text() != UpdatePromptDialog::kInstall) continue;
        button->click();
        return "ok";
      }
    }
    return "none";
  }
  if (command == "updates") return updates();
  if (command == "state") return state();
  if (command == "launcher") return shell_ ? launcherState() : "none";

  if (command == "timings")
    return kessa::Json{{"launched", launched_}, {"client", client_}, {"drives", drives_}}.dump();
  return "unknown";
}

// Starts from the release setup and replaces just the parts whose variable is set. A variable set
// to an empty string still counts as set.
FeedUpdaterSetup AppTestDriver::updateSetup() {
  FeedUpdaterSetup setup =
      FeedUpdater::releaseSetup(AppInfo::ofThisProgram(), InstallLayout::ofThisProgram());
  if (const char* feed = std::getenv("KESSA_TEST_UPDATE_FEED")) setup.feedUrl = feed;
  if (const char* keys = std::getenv("KESSA_TEST_UPDATE_KEYS"))
    setup.publicKeys = FeedUpdater::keysOf(keys);
  if (const char* authority = std::getenv("KESSA_TEST_UPDATE_AUTHORITY"))
    setup.certificateAuthorities = authority;
  return setup;
}

std::string AppTestDriver::updates() {
  const AppUpdates& updates = app_.model().updates();
  // Stays JSON null when no release is available, as the issue below does when there is none.
  kessa::Json available = nullptr;
  if (const auto& release = updates.available.get()) available = release->build;
  kessa::Json issue = nullptr;
  if (const auto& text = updates.issue.get()) issue = *text;
  return kessa::Json{{"canCheck", updates.canCheck.get()},
                     {"issue", issue},
                     {"updatedElsewhere", updates.updatedElsewhere.get()},
                     {"available", available}}
      .dump();
}

std::string AppTestDriver::state() {
  KessaModel& model = app_.model();
  // Created as an array, and the mount states as an object, so that empty ones are written as []
  // and {}.
  kessa::Json drives = kessa::Json::array();
  for (const kessa::Drive& drive : model.catalog.drives.get()) drives.push_back(drive.id);
  kessa::Json states = kessa::Json::object();
  for (const auto& [drive, state] : model.catalog.mountStates.get()) states[drive] = state;
  // A window that does not exist yet counts as not shown.
  const auto shown = [](const QWidget* window) { return window && window->isVisible(); };
  return kessa::Json{{"ready", app_.ready()},
                     {"client", model.session.client.get() != nullptr},
                     {"signingIn", model.session.signingIn.get()},
                     {"error", model.surfaces.error.get().value_or("")},
                     {"accountEmail", model.session.accountEmail.get().value_or("")},
                     {"requiresSetup", model.catalog.requiresSetup()},
                     {"setupShown", shown(app_.setupWindow())},
                     {"workspaceShown", shown(app_.workspaceWindow())},
                     {"drives", drives},
                     {"mountStates", states}}
      .dump();
}

}  // namespace varnex::testing

namespace varnex::testing {

// Null when there is no workspace window or it has no menu bar; the launcher's state then lists no
// menus.
QMenuBar* AppTestDriver::menuBar() const {
  QWidget* window = app_.workspaceWindow();
  return window ? window->findChild<QMenuBar*>() : nullptr;
}

// Needs a launcher shell: the caller checks the pointer first.
std::string AppTestDriver::launcherState() {
  const LauncherPresenter& launcher = shell_->launcher();
  const KessaModel& model = app_.model();
  kessa::Json rows = kessa::Json::array(), kinds = kessa::Json::array(),
              menus = kessa::Json::array();
  // Titles and kinds are added in step, so the same index in both arrays describes the same row.
  for (const SearchResult& row : launcher.results.get()) {
    rows.push_back(row.title);
    kinds.push_back(row.kind);
  }
  if (QMenuBar* bar = menuBar())
    for (QAction* top : bar->actions()) menus.push_back(top->text().toStdString());
  // Any active surface other than search is reported as "workspace".
  const bool search = model.surfaces.activeSurface.get() == AppSurface::search;
  return kessa::Json{
      {"shown", shell_->panel().isVisible()},
      {"active", shell_->panel().isActiveWindow()},
      {"surface", search ? "search" : "workspace"},
      {"query", launcher.query.get()},
      {"rows", rows},
      {"kinds", kinds},
      {"notice", launcher.notice.get().value_or("")},
      {"shortcutUnavailable", model.surfaces.shortcutUnavailable.get()},
      {"menus", menus},
      {"focus",
       QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : ""}}
      .dump();
}

}  // namespace varnex::testing
