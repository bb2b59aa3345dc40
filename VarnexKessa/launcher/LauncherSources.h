// What the launcher reaches besides the app's model: the files of this computer, the model's two
// searches of one drive, and the desktop's opener. Each search runs on a worker thread, with the
// client the search started with, and may throw (KessaFailure, Cancelled); the opener runs on the
// main thread. Plain struct; whatever the functions hold must outlive the launcher. LocalFiles
// fills the parts of this computer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/recovery/DriveSearchResults.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "VarnexKessa/launcher/SearchResult.h"

namespace varnex {

struct LauncherSources {
  using CachedSearch = std::function<std::optional<kessa::DriveSearchResults>(
      kessa::KessaClient& client, const std::string& drive, const std::string& query,
      std::stop_token stop)>;
  using ServiceSearch =
      std::function<kessa::DriveSearchResults(kessa::KessaClient& client, const std::string& drive,
                                              const std::string& query, std::stop_token stop)>;

  // This computer's answer to one query: its rows (with a Local target), the notice when its
  // search could not run, and the descriptor that turns readable once this computer's files
  // changed after the answer (-1: none; it stays open while the sources live).
  struct LocalAnswer {
    std::vector<SearchResult> rows;
    std::optional<std::string> notice;
    int changeDescriptor = -1;
  };
  // Finds the answer on a worker thread; may throw (no rows then).
  using LocalFind = std::function<LocalAnswer(std::stop_token stop)>;

  // Called on the main thread as a search of the trimmed, non-empty `query` starts (it may read
  // the model then): the work that finds this computer's rows. None: no local rows.
  std::function<LocalFind(const std::string& query)> localFiles;
  // What is known of the drive on this computer; none when nothing is.
  CachedSearch cachedSearch;
  // The service's search with this computer's unsent changes laid over it.
  ServiceSearch searchFiles;
  // Opens a file of this computer with the user's application.
  std::function<void(const std::filesystem::path& path)> openLocal;
  // Shows a file of this computer selected in the file manager.
  std::function<void(const std::filesystem::path& path)> revealLocal;

  // Both searches through `store` (SavedChangesStore::cachedSearch and search), which is safe for
  // concurrent use and is kept alive by the functions.
  static LauncherSources overSavedChanges(std::shared_ptr<kessa::SavedChangesStore> store);
};

}  // namespace varnex
