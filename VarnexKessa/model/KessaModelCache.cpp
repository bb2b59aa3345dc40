// The model's side of the content cache settings.
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

namespace {

// The maintenance holds no state of its own (every call works on the disk under the cache's
// lock): the work takes a copy, which stays valid should the model go meanwhile.
using Maintenance = kessa::ContentCacheMaintenance;

}  // namespace

// cacheBusy is the one gate shared by this refresh, clearContentCache and changeCacheSettings: a
// call that finds it set returns at once without queueing, and the holder lowers it when its work
// ends. The disk work goes through offMain, and the model's values are set only between awaits,
// once a result is back.
MainTask KessaModel::refreshCacheUsage() {
  if (network.cacheBusy.get()) co_return;
  network.cacheBusy.set(true);
  const Maintenance maintenance = contentCacheMaintenance();
  try {
    auto readSettings = offMain([maintenance](std::stop_token) { return maintenance.settings(); });
    // Published before usage is asked for, so a failing usage() leaves the new settings beside the
    // older usage and the failure notice.
    network.cacheSettings.set(co_await readSettings);
    auto readUsage = offMain([maintenance](std::stop_token) { return maintenance.usage(); });
    network.cacheUsage.set(co_await readUsage);
    network.cacheNotice.set(std::nullopt);
  } catch (const std::exception& failure) {
    network.cacheNotice.set(kCacheCheckFailed + failureText(failure));
  }
  network.cacheBusy.set(false);
}

MainTask KessaModel::clearContentCache() {
  if (network.cacheBusy.get()) co_return;
  network.cacheBusy.set(true);
  const Maintenance maintenance = contentCacheMaintenance();
  // The text is carried out of the handler because co_await is not allowed inside a catch block,
  // and reading the usage again has to await.
  std::optional<std::string> failed;
  try {
    auto clear = offMain([maintenance](std::stop_token) { maintenance.clear(); });
    co_await clear;
    // A copy, since the loop suspends at each drive and catalog.drives may be set anew meanwhile.
    const std::vector<kessa::Drive> listed = catalog.drives.get();
    for (const kessa::Drive& drive : listed) {
      // The client of this moment: a connection made meanwhile refreshes its own.
      const std::shared_ptr<kessa::KessaClient> current = session.client.get();
      // With no client there is no generation to refresh; the drive is passed over and the clear
      // can still end in kCacheCleared.
      if (!current) continue;
      auto refresh = offMain(
          [current, id = drive.id](std::stop_token) { current->refreshCacheGeneration(id); });
      co_await refresh;
    }
    if (services_.previews) services_.previews->clear();
    auto readUsage = offMain([maintenance](std::stop_token) { return maintenance.usage(); });
    network.cacheUsage.set(co_await readUsage);
    network.cacheNotice.set(kCacheCleared);
  } catch (const std::exception& failure) {
    failed = failureText(failure);
  }
  if (failed) {
    // Stays empty when the second reading fails too, so no figure from before a possibly partial
    // clear is left on show.
    std::optional<kessa::ContentCacheUsage> usage;
    try {
      auto readUsage = offMain([maintenance](std::stop_token) { return maintenance.usage(); });
      usage = co_await readUsage;
    } catch (const std::exception&) {
    }
    network.cacheUsage.set(std::move(usage));
    network.cacheNotice.set(kCacheClearFailed + *failed);
  }
  network.cacheBusy.set(false);
}

// An empty optional is passed on to setLimit like a number. The gate, the notices and the reading
// back are those of changeCacheSettings, so a limit set while the cache is busy is dropped, not
// kept for later.
MainTask KessaModel::setCacheLimit(std::optional<std::int64_t> bytes) {
  auto change = join(changeCacheSettings(
      [bytes](const Maintenance& maintenance) { maintenance.setLimit(bytes); }));
  co_await change;
}

void KessaModel::chooseCacheLocation() {
  if (!services_.panels) return;
  // The panel answers later, so its callback holds the model weakly and does nothing if the model
  // is gone.
  std::weak_ptr<KessaModel*> self = self_;
  services_.panels->chooseFolder(
      {.prompt = "Use folder",
       .message = "Choose a local folder for downloaded cache. Existing cache will be cleared. "
                  "Cloud files and pending uploads are kept.",
       .canCreateFolders = false,
       .start = std::nullopt},
      [self](std::optional<std::filesystem::path> chosen) {
        auto model = self.lock();
        if (!model || !chosen) return;
        (*model)->run(
            (*model)->changeCacheSettings([parent = *chosen](const Maintenance& maintenance) {
              maintenance.setLocation(parent);
            }));
      });
}

// Applies the change off the main executor, then reads settings and usage back, so what is shown
// is what the maintenance reports and not what was asked for. The change must not touch the model,
// because it does not run on the model's thread; its callers capture plain values only.
MainTask KessaModel::changeCacheSettings(std::function<void(const Maintenance&)> change) {
  if (network.cacheBusy.get()) co_return;
  network.cacheBusy.set(true);
  const Maintenance maintenance = contentCacheMaintenance();
  try {
    auto apply = offMain([maintenance, change](std::stop_token) { change(maintenance); });
    co_await apply;
  } catch (const std::exception& failure) {
    network.cacheNotice.set(kCacheUpdateFailed + failureText(failure));
    network.cacheBusy.set(false);
    co_return;
  }
  // Comes after the change has succeeded and before the reading back, so the previews are cleared
  // even when that reading fails.
  if (services_.previews) services_.previews->clear();
  try {
    auto readSettings = offMain([maintenance](std::stop_token) { return maintenance.settings(); });
    network.cacheSettings.set(co_await readSettings);
    auto readUsage = offMain([maintenance](std::stop_token) { return maintenance.usage(); });
    network.cacheUsage.set(co_await readUsage);
    network.cacheNotice.set(kCacheSaved);
  } catch (const std::exception& failure) {
    network.cacheNotice.set(kCacheUpdateFailed + failureText(failure));
  }
  network.cacheBusy.set(false);
}

}  // namespace varnex
