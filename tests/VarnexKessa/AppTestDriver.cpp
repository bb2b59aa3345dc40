#include "tests/VarnexKessa/AppTestDriver.h"

#include <unistd.h>

#include <cstdio>

#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/SetupView.h"
#include "platform/Json.h"

namespace varnex::testing {

AppTestDriver::AppTestDriver(VarnexKessaApp& app)
    : app_(app), input_(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read)) {
  QObject::connect(input_.get(), &QSocketNotifier::activated, input_.get(),
                   [this] { readCommands(); });
}

void AppTestDriver::readCommands() {
  char bytes[256];
  const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (got <= 0) {
    input_->setEnabled(false);  // the test closed its end
    return;
  }
  pending_.append(bytes, static_cast<std::size_t>(got));
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string reply = answer(pending_.substr(0, end)) + "\n";
    pending_.erase(0, end + 1);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
  }
}

std::string AppTestDriver::answer(const std::string& command) {
  if (command == "signin") {
    app_.model().signIn();
    return "ok";
  }
  if (command == "setup") {
    QWidget* window = app_.setupWindow();
    auto* view = window ? window->findChild<SetupView*>() : nullptr;
    if (!view || !window->isVisible()) return "none";
    view->mainButton().click();
    return "ok";
  }
  if (command == "state") return state();
  return "unknown";
}

std::string AppTestDriver::state() {
  KessaModel& model = app_.model();
  kessa::Json drives = kessa::Json::array();
  for (const kessa::Drive& drive : model.drives.get()) drives.push_back(drive.id);
  kessa::Json states = kessa::Json::object();
  for (const auto& [drive, state] : model.mountStates.get()) states[drive] = state;
  const auto shown = [](const QWidget* window) { return window && window->isVisible(); };
  return kessa::Json{{"ready", app_.ready()},
                     {"client", model.client.get() != nullptr},
                     {"signingIn", model.signingIn.get()},
                     {"error", model.error.get().value_or("")},
                     {"accountEmail", model.accountEmail.get().value_or("")},
                     {"requiresSetup", model.requiresSetup()},
                     {"setupShown", shown(app_.setupWindow())},
                     {"workspaceShown", shown(app_.workspaceWindow())},
                     {"drives", drives},
                     {"mountStates", states}}
      .dump();
}

}  // namespace varnex::testing
