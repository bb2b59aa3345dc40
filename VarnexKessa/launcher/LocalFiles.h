// The launcher's search of this computer: LocalSearch over one index, opened by the first search
// (LocalIndexChoice: the desktop's search index, else the walk of the home and application
// folders) and run on the worker thread that asks. The index answers one call at a time, so a
// search waits for the one before it to end (its stop token ends the wait); no lock is held while
// the index runs. An index that cannot be opened gives the notice of an index that cannot run, and
// the next search tries to open it again. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VarnexKessa/launcher/LauncherSources.h"
#include "VarnexKessa/model/Desktop.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/search/FileIndex.h"
#include "VarnexKessa/search/LocalSearch.h"
#include "platform/Mutex.h"

namespace varnex {

class LocalFiles {
 public:
  // Makes the index, on a worker thread; may throw (std::system_error, KessaFailure) when no
  // index can run.
  using OpenIndex = std::function<std::unique_ptr<FileIndex>()>;

  LocalFiles(OpenIndex open, std::vector<std::filesystem::path> applicationFolders)
      : open_(std::move(open)), applicationFolders_(std::move(applicationFolders)) {}
  LocalFiles(const LocalFiles&) = delete;
  LocalFiles& operator=(const LocalFiles&) = delete;

  // The index of this computer for the user's `home` (LocalIndexChoice, never walking
  // `mountRoot`), with the application folders of `home`. Opens nothing yet.
  static std::shared_ptr<LocalFiles> ofHome(const std::filesystem::path& home,
                                            const std::filesystem::path& mountRoot);

  // LocalSearch::search of the trimmed, non-empty `query` less `exclusions`, once the search
  // before it has ended. Throws kessa::Cancelled when `stop` is requested before its turn.
  LocalSearch::Answer search(const std::string& query, const LocalSearch::Exclusions& exclusions,
                             std::stop_token stop) EXCLUDES(mutex_);

  // What the rows leave out now: the model's mount root and the app's own mount points
  // (OwnMounts over `system`). On the model's thread.
  static LocalSearch::Exclusions exclusionsOf(const KessaModel& model, const MountSystem& system);

  // Fills the launcher's local rows (the exclusions taken when each search starts, the search
  // on a worker), its opener (LocalOpener over `desktop` and the application folders) and its
  // reveal (the desktop's). `files`, the model, `system` and `desktop` must outlive the launcher.
  static void install(std::shared_ptr<LocalFiles> files, const KessaModel& model,
                      const MountSystem& system, Desktop& desktop, LauncherSources& sources);

  const std::vector<std::filesystem::path>& applicationFolders() const {
    return applicationFolders_;
  }

 private:
  // Constant after construction.
  const OpenIndex open_;
  const std::vector<std::filesystem::path> applicationFolders_;

  kessa::Mutex mutex_;
  std::condition_variable_any turnEnded_;
  bool searching_ GUARDED_BY(mutex_) = false;

  // Used only by the search that holds the turn (searching_ set by it).
  std::unique_ptr<FileIndex> index_;
  std::optional<LocalSearch> local_;
};

}  // namespace varnex
