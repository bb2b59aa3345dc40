// varnex-kessa [URL…] | --check-drive-support: the app. The check mode answers before anything
// else. Otherwise the first start claims the instance hand-off and runs the app; a later start
// hands its varnex-kessa: URLs (or, without any, a request to come forward) to the first one and
// exits 0, or 1 when nothing answered. After the updater installed a release and the app quit,
// the process becomes the new release's program.
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/AppLauncher.h"
#include "VarnexKessa/AppServices.h"
#include "VarnexKessa/CheckMode.h"
#include "VarnexKessa/TerminationSignals.h"
#include "VarnexKessa/VarnexKessaApp.h"
#include "VarnexKessa/app/InstallLayout.h"
#include "VarnexKessa/app/InstanceForwarder.h"
#include "VarnexKessa/app/InstanceListener.h"
#include "VarnexKessa/app/InstanceMessage.h"
#include "VarnexKessa/mount/MountSystem.h"
#if defined(KESSA_APP_TEST_DRIVER)
#include "tests/VarnexKessa/AppTestDriver.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its caches until exit on purpose, and libdbus (under Qt's bus, on a display)
// its connection's buffers; only their own allocations are excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

namespace {

std::filesystem::path runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && std::filesystem::path(runtime).is_absolute()) return runtime;
  // Without one, a folder of this user's own under the system's temporary folder.
  return std::filesystem::temp_directory_path() / ("varnex-kessa-" + std::to_string(::getuid()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnex;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (CheckMode::requested(arguments)) return CheckMode::run();

  QApplication application(argc, argv);
  QApplication::setApplicationName("varnex-kessa");
  QApplication::setDesktopFileName("varnex-kessa");
  std::optional<std::filesystem::path> restart;
  try {
    AppServices parts;
#if defined(KESSA_APP_TEST_DRIVER)
    parts.setUpdateSetup(testing::AppTestDriver::updateSetup());
#endif
    const InstanceMessage message = InstanceMessage::of(arguments);
    std::unique_ptr<VarnexKessaApp> app;
    const std::filesystem::path folder = InstanceListener::folder(runtimeFolder());
    std::unique_ptr<InstanceListener> listener =
        InstanceListener::claim(folder, parts.services().executor, [&app](InstanceMessage got) {
          if (!app) return;
          if (got.urls.empty()) {
            app->openWorkspace();
          } else {
            app->openUrls(got.urls);
          }
        });
    if (!listener) return InstanceForwarder::forward(folder, message) ? 0 : 1;

    ModelServices& services = parts.services();
    std::optional<AppLauncher> launcher(std::in_place, parts);
    app = std::make_unique<VarnexKessaApp>(
        services, ModelOptions{},
        VarnexKessaApp::Parts{
            .usesNativeHelpers = MountSystem::usesNativeHelpers(
                services.appInfo, InstallLayout::ofThisProgram().helpers()),
            .workspace =
                browserWorkspace(services, parts.browserSignIn(),
                                 [](const std::string& url) { AppServices::openInBrowser(url); }),
            .openLink = [](const std::string& url) { AppServices::openInBrowser(url); },
            .terminate = [] { QApplication::exit(0); },
            .hooks = launcher->hooks(),
            .links = launcher->links()});
    TerminationSignals termination([&app] { app->requestQuit(); });
    // An installed release: the app quits as on any request, then the new program starts.
    parts.setQuit([&app] { app->requestQuit(); });
    app->launch();
#if defined(KESSA_APP_TEST_DRIVER)
    testing::AppTestDriver driver(*app, launcher->shell());
#endif
    app->openUrls(message.urls);
    const int status = QApplication::exec();
    // The windows and the model go before the hand-off and the services.
    app.reset();
    restart = parts.restartProgram();
    if (!restart) return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "varnex-kessa: %s\n", failure.what());
    return 1;
  }
  // The hand-off is free again, so the new release claims it as the first instance.
  const std::string program = restart->string();
  char* const restartArguments[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), restartArguments);
  std::fprintf(stderr, "varnex-kessa: could not start %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 1;
}
