/*
 * Routes both searches of a drive to one store, which each function keeps alive through its own
 * shared_ptr. The functions for this computer stay empty here, so they need filling separately.
 */
#include "VarnexKessa/launcher/LauncherSources.h"

namespace varnex {

LauncherSources LauncherSources::overSavedChanges(std::shared_ptr<kessa::SavedChangesStore> store) {
  LauncherSources sources;
  sources.cachedSearch = [store](kessa::KessaClient& client, const std::string& drive,
                                 const std::string& query, std::stop_token) {
    return store->cachedSearch(client, drive, query);
  };
  sources.searchFiles = [store](kessa::KessaClient& client, const std::string& drive,
                                const std::string& query, std::stop_token stop) {
    return store->search(client, drive, query, stop);
  };
  return sources;
}

}  // namespace varnex
