/*
 * Lets searches from several worker threads share one index by handing out turns: a flag under the
 * mutex marks the turn as taken, and the index runs with the mutex released. The first turn opens
 * the index, and later ones reuse it. install() joins this to the launcher in two steps, one on
 * the main thread that reads the model and one on a worker that searches and converts the rows.
 */
#include "VarnexKessa/launcher/LocalFiles.h"

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "VarnexKessa/search/LocalIndexChoice.h"
#include "VarnexKessa/search/LocalOpener.h"
#include "VarnexKessa/search/OwnMounts.h"
#include "platform/Cancelled.h"

namespace varnex {

std::shared_ptr<LocalFiles> LocalFiles::ofHome(const std::filesystem::path& home,
                                               const std::filesystem::path& mountRoot) {
  // Only the application folders are worked out now; opening the index is left to the first
  // search.
  return std::make_shared<LocalFiles>(
      [home, mountRoot] { return LocalIndexChoice::open(home, mountRoot); },
      FolderWalkIndex::applicationFolders(home));
}

LocalSearch::Answer LocalFiles::search(const std::string& query,
                                       const LocalSearch::Exclusions& exclusions,
                                       std::stop_token stop) {
  {
    kessa::MutexLock lock(mutex_);
    lock.wait(turnEnded_, stop, [this]() REQUIRES(mutex_) { return !searching_; });
    // The wait also returns on a stop request, even with the turn still taken. Checking before the
    // flag is set keeps a cancelled search from entering beside the running one.
    kessa::Cancelled::check(stop);
    searching_ = true;
  }
  LocalSearch::Answer answer;
  try {
    // No lock is needed here, since searching_ keeps every other search out. The stop token goes
    // no further, so a search that has its turn runs to its end.
    if (!index_) {
      index_ = open_();
      local_.emplace(*index_, applicationFolders_);
    }
    answer = local_->search(query, exclusions);
  } catch (const std::exception&) {
    // No index could be made: as an index that cannot run, and the next search tries again.
    answer.notice = std::string(LinuxTexts::kLocalSearchUnavailable.onLinux);
  }
  {
    kessa::MutexLock lock(mutex_);
    // Reached after a caught failure too, so a failed opening does not block the searches behind
    // it.
    searching_ = false;
  }
  turnEnded_.notify_all();
  return answer;
}

LocalSearch::Exclusions LocalFiles::exclusionsOf(const KessaModel& model,
                                                 const MountSystem& system) {
  return {model.mountRoot(),
          OwnMounts::points(model.catalog.drives.get(), model.catalog.mounts(), system)};
}

void LocalFiles::install(std::shared_ptr<LocalFiles> files, const KessaModel& model,
                         const MountSystem& system, Desktop& desktop, LauncherSources& sources) {
  sources.localFiles = [files, &model, &system](const std::string& query) {
    // The exclusions are computed here, on the main thread, and captured by value, so the worker
    // never touches the model or the mount system.
    return LauncherSources::LocalFind(
        [files, query, exclusions = exclusionsOf(model, system)](std::stop_token stop) {
          LocalSearch::Answer found = files->search(query, exclusions, stop);
          LauncherSources::LocalAnswer answer{.rows = {},
                                              .notice = std::move(found.notice),
                                              .changeDescriptor = found.changeDescriptor};
          for (LocalRow& row : found.rows)
            answer.rows.push_back(SearchResult{.id = std::move(row.id),
                                               .title = std::move(row.title),
                                               .subtitle = std::move(row.subtitle),
                                               .kind = std::move(row.kind),
                                               .target = SearchResult::Local{std::move(row.path)},
                                               .pending = false});
          return answer;
        });
  };
  // Shared because std::function needs a copyable callable; every copy of openLocal then uses the
  // same opener.
  auto opener = std::make_shared<LocalOpener>(desktop, files->applicationFolders());
  sources.openLocal = [opener](const std::filesystem::path& path) { opener->open(path); };
  sources.revealLocal = [&desktop](const std::filesystem::path& path) { desktop.reveal(path); };
}

}  // namespace varnex
