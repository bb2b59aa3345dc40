// The app model's services for a benchmark over the service double (token "T"): a temporary
// folder, the manual clock and its executor, the workers, the settings, clients over a scheduler
// and a budget of their own, no mounts, no desktop, no dialogs and an app that is not active.
// The benchmark's own thread drives the executor; the fields must not move.
#pragma once

#include <memory>
#include <string>

#include "KessaCore/network/RequestScheduler.h"
#include "KessaCore/network/TransferBudget.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/signin/MemorySecretStore.h"
#include "bench/BenchProgram.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/service/TestService.h"
#include "tests/support/ManualPathMonitor.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {

struct ModelServicesRig {
  class NoDesktop final : public Desktop {
   public:
    void open(const std::filesystem::path&, Opened) override {}
    void reveal(const std::filesystem::path&) override {}
    void terminal(const std::filesystem::path&) override {}
  };
  class NoConfirm final : public Confirm {
   public:
    bool confirm(const Alert&) override { return false; }
  };
  class Inactive final : public AppActivity {
   public:
    bool isActive() const override { return false; }
  };

  kessa::testing::TemporaryDirectory folder;
  kessa::testing::ManualClock clock;
  testing::ManualExecutor executor{clock};
  kessa::TaskGroup workers;
  SettingsStore settings{folder / "config"};
  kessa::testing::TestService service{"T"};
  kessa::RequestScheduler scheduler;
  kessa::TransferBudget budget;
  kessa::testing::ManualPathMonitor paths;
  MountSystem mountSystem{folder / "mountinfo"};
  SidebarEntries sidebar{folder / "bookmarks", folder / "places.xbel", folder / "support"};
  SystemPrograms programs;
  ProgramRunner runner;
  MountRelease release{mountSystem, sidebar, programs, runner};
  kessa::ImportQueue imports{kessa::ImportQueue::Options{.monitors = paths.factory()}};
  MemorySecretStore secrets;
  BrowserSignIn browserSignIn{
      executor, [](const std::string&, std::function<void(bool)> reported) { reported(false); }};
  NoDesktop desktop;
  NoConfirm confirm;
  Inactive activity;
  ModelServices services{
      .clock = clock,
      .executor = executor,
      .workers = workers,
      .settings = settings,
      .preferences = settings,
      .clients = ModelServices::clientsOf({.scheduler = &scheduler, .transferBudget = &budget}),
      .mountSystem = mountSystem,
      .mountControllers = [](MountRequest) -> std::unique_ptr<IMountController> { return {}; },
      .mountRelease = release,
      .sidebar = sidebar,
      .imports = imports,
      .credentials = secrets,
      .browserSignIn = browserSignIn,
      .appInfo = {},
      .desktop = desktop,
      .confirm = confirm,
      .activity = activity,
      .paths = DefaultPaths(folder / "home")};

  // Runs `task` on the executor to its end; the benchmark fails when it hangs.
  void run(MainTask task) {
    task.start(executor, workers);
    if (!executor.runUntil([&] { return task.done(); }, 60)) kessa::failBenchmark("a task hung");
  }
  // A model over these services, connected to the service double; the benchmark fails when it
  // does not connect.
  std::unique_ptr<KessaModel> connectedModel() {
    auto model = std::make_unique<KessaModel>(services,
                                              ModelOptions{.supportDirectory = folder / "support"});
    run(model->connect(service.url(), "T", false, std::nullopt));
    if (!model->session.client.get()) kessa::failBenchmark("the model did not connect");
    return model;
  }
  // A client of the service double alone.
  std::unique_ptr<kessa::KessaClient> bareClient() {
    return std::make_unique<kessa::KessaClient>(
        service.url(), "T", std::nullopt, std::nullopt, std::nullopt,
        kessa::ClientEnvironment{.scheduler = &scheduler, .transferBudget = &budget});
  }
};

}  // namespace varnex
