// One cloud search of the launcher: after a 160 ms wait on the executor's clock, what this
// computer knows of each drive (search mode), then every drive asked of the service at once
// (search: the model's search; trash: the drive's recently deleted files), each answer published
// as it arrives, and at the end the notice: the failures by drive name, or that only local data
// answered. After every wait it checks that it is still current (not cancelled, the launcher's
// searchID and the model's client the same object as at the start) and otherwise ends, changing
// nothing more. Main thread only; destroying it cancels every search still out. The launcher
// must outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/Drive.h"
#include "KessaCore/recovery/DriveSearchResults.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/launcher/LauncherSources.h"

namespace varnex {

class LauncherPresenter;
enum class LauncherMode;

class CloudSearch {
 public:
  static constexpr double kDebounce = 0.16;
  static constexpr const char* kOfflineNotice =
      "Offline \u00b7 only files already known on this device are shown.";

  // Captured when the search starts, never read again.
  struct Start {
    LauncherMode mode;
    std::vector<kessa::Drive> drives;
    std::string query;  // trimmed
    std::shared_ptr<kessa::KessaClient> client;
    std::uint64_t searchID = 0;
  };

  CloudSearch(LauncherPresenter& launcher, Start start);
  ~CloudSearch();
  CloudSearch(const CloudSearch&) = delete;
  CloudSearch& operator=(const CloudSearch&) = delete;

  void start(MainExecutor& executor, kessa::TaskGroup& workers);

 private:
  // One drive's answer: its search results, its deleted entries, or a failure text.
  struct Outcome {
    std::variant<kessa::DriveSearchResults, std::vector<kessa::FileEntry>, std::string> answer;
    bool withdraw = false;  // refused for want of sign-in or rights: its local rows go too
  };

  MainTask run();
  MainTask askService(kessa::Drive drive);
  // On a worker: one drive's answer; every failure becomes its text.
  static Outcome serviceAnswer(const LauncherSources::ServiceSearch& search, bool trash,
                               kessa::KessaClient& client, const std::string& drive,
                               const std::string& query, std::stop_token stop);
  void collect(const kessa::Drive& drive, Outcome outcome);
  bool stillCurrent() const;
  void endDrives();

  LauncherPresenter& launcher_;
  const Start start_;
  MainExecutor* executor_ = nullptr;
  kessa::TaskGroup* workers_ = nullptr;

  std::vector<std::string> failures_;
  bool offline_ = false;
  std::size_t answered_ = 0;
  bool ended_ = false;
  // Last: destroyed first, so no task resumes into the fields above.
  std::vector<MainTask> drives_;
  std::optional<MainTask> task_;
};

}  // namespace varnex
