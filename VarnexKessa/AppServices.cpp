#include "VarnexKessa/AppServices.h"

#include <QCoreApplication>
#include <QProcess>
#include <memory>

#include "VarnexKessa/model/AppUpdates.h"

namespace varnex {

AppServices::AppServices()
    : paths_(DefaultPaths::current()),
      settings_(paths_.settingsFolder()),
      sidebar_(paths_, paths_.supportFolder()),
      release_(mountSystem_, sidebar_, programs_, runner_),
      browserSignIn_(executor_, openInBrowser) {
  context_ = std::make_unique<MountContext>(MountContext{
      executor_, *workers_, mountSystem_, sidebar_, programs_, runner_, launcher_, release_});
  desktop_ = std::make_unique<LinuxDesktop>(runner_, *workers_);
  services_ = std::make_unique<ModelServices>(
      ModelServices{.clock = kessa::Clock::system(),
                    .executor = executor_,
                    .workers = *workers_,
                    .settings = settings_,
                    .preferences = settings_,
                    .clients = ModelServices::clientsOf({}),
                    .mountSystem = mountSystem_,
                    .mountControllers = ModelServices::mountControllersOf(*context_),
                    .mountRelease = release_,
                    .sidebar = sidebar_,
                    .imports = imports_,
                    .previews = &previews_,
                    .credentials = secrets_,
                    .browserSignIn = browserSignIn_,
                    .appInfo = AppInfo::ofThisProgram(),
                    .desktop = *desktop_,
                    .confirm = confirm_,
                    .activity = activity_,
                    .paths = paths_,
                    .panels = &panels_});
  services_->updaters = [this](UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
    prompt_ = std::make_unique<UpdatePromptDialog>(
        services_->appInfo.version.value_or(AppUpdates::kDevelopmentVersion));
    return std::make_unique<FeedUpdater>(
        updateSetup_,
        FeedUpdaterParts{.executor = executor_,
                         .workers = *workers_,
                         .settings = settings_,
                         .clock = kessa::Clock::system(),
                         .prompt = *prompt_,
                         .restart =
                             [this](const std::filesystem::path& program) {
                               restart_ = program;
                               if (quit_) quit_();
                             }},
        delegate);
  };
}

AppServices::~AppServices() {
  // The work still running ends before the parts it uses go; then what it posted back runs, so
  // the frames of tasks abandoned meanwhile are destroyed at their last wake-up.
  workers_.reset();
  QCoreApplication::sendPostedEvents();
}

void AppServices::openInBrowser(const std::string& url, std::function<void(bool)> reported) {
  // Never logged: the page's address carries the sign-in's challenge and id.
  // xdg-open, as Qt's desktop services do on Linux, but here on every platform plugin (the
  // offscreen one has none), without their warning and without its own output, both of which
  // would print the address. It ends with the app at the latest (a browser it started in the
  // foreground is its child, and stays).
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram("xdg-open");
  process->setArguments({QString::fromStdString(url)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto report = std::make_shared<std::function<void(bool)>>(std::move(reported));
  QObject::connect(process, &QProcess::finished, process,
                   [process, report](int code, QProcess::ExitStatus status) {
                     if (*report) (*report)(status == QProcess::NormalExit && code == 0);
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, report](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     if (*report) (*report)(false);
                     process->deleteLater();
                   });
  process->start();
}

}  // namespace varnex
