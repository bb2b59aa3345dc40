// One cloud search of the launcher: after a 160 ms wait on the executor's clock, what this
// computer knows of each drive (search mode), then every drive asked of the service at once
// (search: the model's search; trash: the drive's recently deleted files), each answer published
// as it arrives, and at the end the notice: the failures by drive name, or that only local data
// answered. After every wait it checks that it is still current (not cancelled, and its owner's
// `current` still true) and otherwise ends, changing nothing more. It knows its owner only by the
// Answers it is given. Main thread only; destroying it cancels every search still out. What the
// Answers hold must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/Drive.h"
#include "KessaCore/recovery/DriveSearchResults.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/launcher/LauncherSources.h"

namespace varnex {

class CloudSearch {
 public:
  static constexpr double kDebounce = 0.16;
  static constexpr const char* kOfflineNotice =
      "Offline \u00b7 only files already known on this device are shown.";

  // Captured when the search starts, never read again.
  struct Start {
    bool trash = false;  // each drive's recently deleted files in place of the search
    std::vector<kessa::Drive> drives;
    std::string query;  // trimmed
    std::shared_ptr<kessa::KessaClient> client;
    // What this computer knows first (none: nothing), then the service's search; on workers.
    LauncherSources::CachedSearch cachedSearch;
    LauncherSources::ServiceSearch searchFiles;
  };

  // Where the answers go, each called on the main thread.
  struct Answers {
    // False once the search no longer applies (a newer one, another connection).
    std::function<bool()> current;
    // One drive's rows in place of its earlier ones; `cachedOnly` when only this computer's
    // knowledge answered.
    std::function<void(const std::vector<kessa::FileEntry>& entries, const kessa::Drive& drive,
                       const std::set<std::string>& pending, bool cachedOnly)>
        publish;
    // The search is over: its notice, when it has one.
    std::function<void(std::optional<std::string> notice)> finish;
  };

  CloudSearch(Answers answers, Start start);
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

  const Answers answers_;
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
