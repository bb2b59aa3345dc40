/*
 * Wires the import queue's reports into the model, builds the stores on first use, keeps running
 * tasks, and carries out the catalog reload, the busy-guarded actions and the check of saved
 * changes. The reload and the check do their slow part through offMain() and, once it answers,
 * compare the client or connectionRevision with the one they began with before writing any field.
 * refresh() lets its failures out to the caller, perform() turns those of its action into status
 * or error, and refreshSavedChanges() reports its own in savedChangesIssue. Views learn of new
 * content through per-drive counters, one map for published content and one for local content.
 */
#include "VarnexKessa/model/KessaModel.h"

#include <unistd.h>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/InstallLayout.h"
#include "VarnexKessa/model/FailureText.h"
#include "platform/Cancelled.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::KessaFailure;

KessaModel::KessaModel(ModelServices& services, ModelOptions options)
    : catalog(services.mountSystem, services.executor, session),
      services_(services),
      options_(std::move(options)),
      updates_(services.settings, services.appInfo, services.updaters) {
  network.sampleTime_ = services_.clock.wallSeconds();
  const std::optional<std::string> policy = services_.settings.get<std::string>(kNetworkPolicyKey);
  // A missing or unknown setting gives balanced.
  network.policy.set(policy == "lowImpact" ? kessa::NetworkPolicy::lowImpact
                                           : kessa::NetworkPolicy::balanced);
  catalog.setupCompleted.set(services_.preferences.get<bool>(kSetupCompletedKey).value_or(false));
  surfaces.statusPanelNoticeShown.set(
      services_.settings.get<bool>(kStatusPanelNoticeKey).value_or(false));

  // The queue calls from its own threads: each call hops to the main executor and finds the
  // model only while it lives.
  MainExecutor& executor = services_.executor;
  // The callbacks below capture the executor and this weak pointer rather than `this`, because
  // they run on the queue's threads, where the model may not be touched. The executor belongs to
  // the services, which outlive the model.
  std::weak_ptr<KessaModel*> self = self_;
  services_.imports.setOnError([&executor, self](const std::string& text) {
    executor.post([self, text] {
      if (auto model = self.lock()) (*model)->surfaces.error.set(text);
    });
  });
  services_.imports.setOnPublish([&executor, self](const std::string& drive) {
    executor.post([self, drive] {
      if (auto model = self.lock()) (*model)->changed(drive);
    });
  });
  services_.imports.setOnJobs([&executor, self](const std::vector<kessa::ImportJob>& jobs) {
    // Counted on the queue's thread, so only a number goes to the main executor: three jobs with
    // one finished post 2.
    std::int64_t unfinished = 0;
    for (const kessa::ImportJob& job : jobs) unfinished += job.finished() ? 0 : 1;
    executor.post([self, unfinished] {
      if (auto model = self.lock()) {
        (*model)->transfers.activeTransfers.set(unfinished);
        (*model)->transfers.importChanges.set((*model)->transfers.importChanges.get() + 1);
      }
    });
  });
}

KessaModel::~KessaModel() {
  // Cleared before prepareForQuit() below, so what the queue reports while it stops is no longer
  // posted for a model that is going.
  services_.imports.setOnError({});
  services_.imports.setOnPublish({});
  services_.imports.setOnJobs({});
  // The queue's transfers send through this model's client, which goes with it: they end first,
  // their jobs kept paused as at a quit. A queue that cannot save them is left as it is.
  if (!session.importClient_) return;
  // A failure leaving a destructor would end the program, so it stops here.
  try {
    services_.imports.prepareForQuit({});
  } catch (const std::exception&) {
  }
}

fs::path KessaModel::supportFolder() const {
  return options_.supportDirectory.value_or(services_.paths.supportFolder());
}

fs::path KessaModel::mountRoot() const {
  return options_.mountRoot.value_or(services_.paths.mountRoot());
}

fs::path KessaModel::helperFolder() const {
  // value_or() evaluates its argument even when the option is set, so the install layout is looked
  // up on every call.
  return options_.nativeHelperDirectory.value_or(InstallLayout::ofThisProgram().helpers());
}

const std::shared_ptr<kessa::SavedChangesStore>& KessaModel::savedChangesStore() {
  if (!savedChangesStore_) {
    savedChangesStore_ = services_.savedChangesStore(supportFolder() / "Mounts");
  }
  return savedChangesStore_;
}

kessa::ContentCacheMaintenance& KessaModel::contentCacheMaintenance() {
  if (!contentCacheMaintenance_) {
    contentCacheMaintenance_ = services_.cacheMaintenance(supportFolder());
  }
  return *contentCacheMaintenance_;
}

kessa::PreviewCache& KessaModel::previewCache() {
  if (!previewCache_) previewCache_ = services_.previewCache(supportFolder());
  return *previewCache_;
}

void KessaModel::run(MainTask task) {
  // Ended tasks are swept only here, at the next run(). A std::list leaves the remaining tasks
  // where they are while others are erased or added.
  tasks_.remove_if([](const MainTask& ended) { return ended.done(); });
  tasks_.push_back(std::move(task));
  // Started only in its final place in the list, so a task is not moved once its work has begun.
  tasks_.back().start(services_.executor, services_.workers);
}

void KessaModel::setError(const std::exception& failure) {
  surfaces.error.set(failureText(failure));
}

MainTask KessaModel::refresh() {
  // This copy keeps the client alive for the worker and is what the check after the await compares
  // with.
  std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) co_return;
  auto load =
      offMain([current](std::stop_token stop) { return current->driveCatalog(true, stop); });
  kessa::DriveCatalog listing = co_await load;
  // Other work runs on the main executor during the await and may have replaced the client; its
  // drives must not be shown for the new one.
  if (session.client.get() != current) co_return;
  // Must come before ejectUnlisted(), which judges the mounts by the catalog now on show.
  catalog.list(std::move(listing.drives));
  session.offline.set(listing.offline);
  // An offline listing updates the catalog but neither ends the reconnect wait nor ejects a mount
  // missing from it.
  if (!listing.offline) {
    session.reconnectAt.set(std::nullopt);
    ejectUnlisted();
  }
}

MainTask KessaModel::perform(std::function<MainTask()> action) {
  if (surfaces.busy.get()) co_return;
  // No await lies between the test and this line, so two actions on the main executor cannot both
  // pass.
  surfaces.busy.set(true);
  try {
    // The action is called inside the try, so a failure to make its task is handled like one
    // thrown while it runs.
    auto joined = join(action());
    co_await joined;
  } catch (const kessa::Cancelled&) {
    surfaces.status.set("Cancelled");
  } catch (const SavedChangesRequireReview&) {
    // The review panel takes the place of an error text, so an older error is cleared.
    surfaces.error.set(std::nullopt);
    surfaces.showSavedChanges.set(true);
    surfaces.status.set("Review changes saved on this computer");
  } catch (const std::exception& failure) {
    setError(failure);
  }
  // Reached after success and after each failure handled above; if busy stayed set, later actions
  // would return without running.
  surfaces.busy.set(false);
}

bool KessaModel::presentsError(AppSurface surface) const {
  const std::optional<ModelSurfaces::PresentedError>& presented = surfaces.presentedError.get();
  return presented && presented->surface == surface;
}

void KessaModel::dismissError(AppSurface surface) {
  if (surfaces.activeSurface.get() == surface) surfaces.error.set(std::nullopt);
}

void KessaModel::changed(const std::string& drive) {
  // The map is copied, changed and set whole, because set() is what notifies the views. A drive
  // not in it yet starts at 0, so its first change gives 1.
  auto revisions = catalog.contentRevision.get();
  revisions[drive] += 1;
  catalog.contentRevision.set(std::move(revisions));
}

// Saved changes.

MainTask KessaModel::refreshSavedChanges() {
  std::shared_ptr<kessa::KessaClient> current = session.client.get();
  if (!current) co_return;
  // Taken before the await: a different value afterwards means the answer belongs to an earlier
  // connection and is dropped.
  const std::int64_t revision = session.connectionRevision;
  std::shared_ptr<kessa::SavedChangesStore> store = savedChangesStore();
  std::vector<kessa::SavedDriveChanges> list;
  try {
    // The lambda holds the store and the client by shared pointer, so both last until the
    // inspection ends even if the model goes first.
    auto inspect = offMain([store, current](std::stop_token) { return store->inspect(*current); });
    list = co_await inspect;
  } catch (const std::exception& failure) {
    // A failure from an earlier connection is dropped as well, so its text does not appear under
    // the new one.
    if (session.connectionRevision == revision) {
      saved.savedChangesIssue.set("Could not check changes saved on this computer. " +
                                  failureText(failure));
    }
    co_return;
  }
  if (session.connectionRevision != revision) co_return;
  // An equal list raises no counter and notifies nobody.
  if (list != saved.savedChanges.get()) {
    std::map<std::string, const kessa::SavedDriveChanges*> before;
    for (const kessa::SavedDriveChanges& entry : saved.savedChanges.get())
      before[entry.id] = &entry;
    // A drive not listed before and one without an inspection both give none and so compare equal.
    auto generation = [](const kessa::SavedDriveChanges* entry) -> std::optional<std::int64_t> {
      if (!entry || !entry->inspection) return std::nullopt;
      return entry->inspection->namespaceGeneration;
    };
    auto revisions = catalog.localContentRevision.get();
    for (const kessa::SavedDriveChanges& entry : list) {
      const auto found = before.find(entry.id);
      const kessa::SavedDriveChanges* previous = found == before.end() ? nullptr : found->second;
      const std::optional<std::string> previousIssue =
          previous ? previous->issue : std::optional<std::string>();
      // A generation going from 4 to 5 raises the counter, as does a new or cleared issue. A drive
      // gone from the new list is not visited, so its counter stays.
      if (generation(previous) != generation(&entry) || previousIssue != entry.issue) {
        revisions[entry.id] += 1;
      }
    }
    catalog.localContentRevision.set(std::move(revisions));
    // Comes after the comparison because `before` points into the list replaced here.
    saved.savedChanges.set(std::move(list));
  }
  // Runs for an unchanged list too, so a successful check clears the text of an earlier failed
  // one.
  saved.savedChangesIssue.set(std::nullopt);
}

}  // namespace varnex
