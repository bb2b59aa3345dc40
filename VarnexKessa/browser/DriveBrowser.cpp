/*
 * Turns changes of drive, folder, pinned filter and revision counters into listings, and runs
 * imports and deletes for the drive on show. A listing goes from load through startFetch and
 * fetchTask into a shared Fetch, then ends in apply or handleFailure. Other main-thread work can
 * run during each co_await, so load stamps state.generation with a token and results are checked
 * against it before they reach the state. The listing's current request sits in one slot,
 * listing_, while tasks_ and lifecycle_ own the other tasks. Commands that change the folder set
 * the state first and start load last, because load captures drive and folder when it begins.
 */
#include "VarnexKessa/browser/DriveBrowser.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/browser/MountedTree.h"

namespace varnex {

using kessa::FileEntry;
using kessa::KessaFailure;

namespace {

// A drive without a counter gives nullopt, which differs from 0, so the first appearance of a
// counter also counts as a change.
std::optional<std::int64_t> entryOf(const std::map<std::string, std::int64_t>& counters,
                                    const std::string& drive) {
  const auto found = counters.find(drive);
  if (found == counters.end()) return std::nullopt;
  return found->second;
}

// Rethrowing is how the type behind an exception_ptr is reached. The pointer must not be null.
bool hasStatus(const std::exception_ptr& failure, std::int64_t status) {
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& kessa) {
    return kessa.status() == status;
  } catch (...) {
    return false;
  }
}

// "/a/b" → "/a", "/a" → "/".
std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

// The seen revisions start from the model's present values, so a later notification that leaves
// the selected drive's counters alone starts no listing.
DriveBrowser::DriveBrowser(KessaModel& model, SettingsStore& settings, MainExecutor& executor,
                           kessa::TaskGroup& workers, FileChooser& chooser,
                           kessa::FileSystem& files)
    : state(settings),
      model_(model),
      executor_(executor),
      workers_(workers),
      chooser_(chooser),
      files_(files),
      contentSeen_(entryOf(model.catalog.contentRevision.get(), model.catalog.selectedDrive.get())),
      localContentSeen_(
          entryOf(model.catalog.localContentRevision.get(), model.catalog.selectedDrive.get())) {
  observers_.push_back(state.pinnedOnly.subscribe([this](bool) { run(load(true, true)); }));
  observers_.push_back(model_.catalog.selectedDrive.subscribe([this](const std::string&) {
    // Folder and selection are reset before the pinned view, so that a listing started by the
    // pinnedOnly observer already finds the new drive's root.
    state.directory.set("/");
    state.selection.set({});
    state.pinnedOnly.set(false);
    run(load(true, true));
    // The counters are kept per drive. Comparing at once records the new drive's values in place
    // of those of the drive before.
    revisionsMayHaveChanged();
  }));
  observers_.push_back(
      model_.catalog.contentRevision.subscribe([this](const auto&) { revisionsMayHaveChanged(); }));
  observers_.push_back(model_.catalog.localContentRevision.subscribe(
      [this](const auto&) { revisionsMayHaveChanged(); }));
}

DriveBrowser::~DriveBrowser() = default;

// Finished tasks are swept out here and in keep, so the list stays bounded by the running tasks
// plus those ended since the last sweep. The task is stored before it starts, so that the browser
// owns it from its first step; a list keeps its address stable while others are added.
void DriveBrowser::run(MainTask task) {
  tasks_.remove_if([](const MainTask& held) { return held.done(); });
  tasks_.push_back(std::move(task));
  tasks_.back().start(executor_, workers_);
}

void DriveBrowser::keep(MainTask started) {
  tasks_.remove_if([](const MainTask& held) { return held.done(); });
  tasks_.push_back(std::move(started));
}

std::size_t DriveBrowser::runningForTesting() const {
  return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                                [](const MainTask& task) { return !task.done(); }));
}

// Only the selected drive's entries are compared, so a change to another drive's counter starts
// nothing. If content goes from 4 to 5, 5 is stored before the listing starts, and a repeated
// notification with 5 is ignored.
void DriveBrowser::revisionsMayHaveChanged() {
  const std::string& drive = model_.catalog.selectedDrive.get();
  const std::optional<std::int64_t> content = entryOf(model_.catalog.contentRevision.get(), drive);
  const std::optional<std::int64_t> local =
      entryOf(model_.catalog.localContentRevision.get(), drive);
  if (content != contentSeen_) {
    contentSeen_ = content;
    run(load(false, true));
  }
  if (local != localContentSeen_) {
    localContentSeen_ = local;
    run(load(false, false));
  }
}

// Kept apart from tasks_ so that removed() can drop this listing without touching deletes or other
// listings. Showing the browser again replaces the earlier lifecycle task.
void DriveBrowser::shown() {
  lifecycle_.emplace(load(false, true));
  lifecycle_->start(executor_, workers_);
}

void DriveBrowser::removed() { lifecycle_.reset(); }

void DriveBrowser::applicationBecameActive() { run(load(false, true)); }

void DriveBrowser::historyClosed() { run(load(false, true)); }

// The token alone is not enough: load takes no new one when the drive is deselected, and the
// folder can change before the next load has begun. Comparing drive and folder as well rejects
// results in those gaps.
bool DriveBrowser::applies(const Capture& listing) const {
  return state.generation.get() == listing.token &&
         model_.catalog.selectedDrive.get() == listing.drive &&
         state.directory.get() == listing.folder;
}

bool DriveBrowser::directoryIsGone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& kessa) {
    return kessa.status() == 404;
  } catch (const std::system_error& system) {
    const std::error_code code = system.code();
    // Error numbers have meaning only within their category. Without this check, a code of some
    // other category with the same number as ENOENT would pass for a missing folder.
    const bool errnoCode =
        code.category() == std::generic_category() || code.category() == std::system_category();
    return errnoCode && (code.value() == ENOENT || code.value() == ENOTDIR);
  } catch (...) {
    return false;
  }
}

std::string DriveBrowser::description(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& kessa) {
    return kessa.message();
  } catch (const std::system_error& system) {
    return system.code().message();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "Unknown error.";
  }
}

// With `refresh` the listing has two steps, the saved listing and then a fresh one; without it
// only the fresh one runs. After each await the result is applied only if it still belongs to the
// drive, folder and token captured at the start.
MainTask DriveBrowser::load(bool clear, bool refresh) {
  if (!canBrowseFiles() || model_.catalog.selectedDrive.get().empty()) {
    state.files.set({});
    state.selection.set({});
    state.error.set(std::nullopt);
    // Cleared here too: a sign-out during a listing would otherwise keep the spinner turning on
    // the signed-out screen, since only a current listing clears it and none will run.
    state.loading.set(false);
    co_return;
  }
  const Capture listing{model_.catalog.selectedDrive.get(), state.directory.get(),
                        kessa::Uuid::random()};
  // Set before the first await, so every older listing fails its check from this moment on.
  state.generation.set(listing.token);
  state.loading.set(true);
  if (clear) state.files.set({});

  if (refresh) {
    // Shared with the request's task, which may outlive its turn in the slot when a newer listing
    // pushes it into tasks_.
    const auto cached = std::make_shared<Fetch>();
    // The request's own failure arrives in the Fetch, not as an exception from this await.
    co_await awaitEnd(startFetch(cached, listing, true, refresh));
    if (!cached->ended) co_return;
    if (cached->failure && !hasStatus(cached->failure, 503)) {
      auto handled = join(handleFailure(cached->failure, listing));
      co_await handled;
      co_return;
    }
    // A 503 (the journal's namespace not built yet) shows nothing: the fresh step follows.
    if (!cached->failure && cached->files) {
      if (!canBrowseFiles() || !applies(listing)) co_return;
      apply(*cached->files);
    }
  }

  // A listing superseded meanwhile asks nothing more: its results would be dropped, and its
  // request would cancel the newer listing's.
  if (state.generation.get() != listing.token) co_return;
  const auto fresh = std::make_shared<Fetch>();
  co_await awaitEnd(startFetch(fresh, listing, false, refresh));
  if (!fresh->ended) co_return;
  if (fresh->failure) {
    auto handled = join(handleFailure(fresh->failure, listing));
    co_await handled;
    co_return;
  }
  // Checked again because sign-out or navigation may have happened during the request.
  if (!canBrowseFiles() || !applies(listing)) co_return;
  apply(*fresh->files);
  // The rows are already on show by now; the spinner keeps turning until the offline copies are
  // refreshed too.
  auto offline = join(model_.refreshOfflineCopies());
  co_await offline;
  // A newer listing owns the spinner, and clearing it here would stop it while that one still
  // runs.
  if (state.generation.get() == listing.token) state.loading.set(false);
}

// Also called for the second step of the same listing, when the slot still holds that listing's
// ended cached request. That one moves into tasks_ and goes at the next sweep.
const MainTask& DriveBrowser::startFetch(const std::shared_ptr<Fetch>& fetch,
                                         const Capture& listing, bool cached, bool refresh) {
  // The pinned view lists the whole drive; the filter is read afresh for each request.
  const bool recursive = state.pinnedOnly.get();
  if (listing_) {
    // The older listing's results would be dropped anyway: its request is cancelled, and the
    // task kept until it ends so that the listing awaiting it finishes.
    listing_->cancel();
    keep(std::move(*listing_));
  }
  // With the pinned view on and "/a/b" as the folder, the request is for "/" and recursive;
  // otherwise it is for "/a/b" alone.
  listing_.emplace(fetchTask(fetch, listing.drive, recursive ? "/" : listing.folder, recursive,
                             cached, refresh));
  listing_->start(executor_, workers_);
  return *listing_;
}

// The parameters are taken by value because the coroutine runs on after startFetch has returned.
// Exceptions, cancellation included, are stored in the Fetch, so the waiting listing decides what
// to do with them.
MainTask DriveBrowser::fetchTask(std::shared_ptr<Fetch> fetch, std::string drive, std::string path,
                                 bool recursive, bool cached, bool refresh) {
  try {
    if (cached) {
      auto step = join(model_.cachedFiles(drive, path, recursive, fetch->files));
      co_await step;
    } else {
      // A local list is filled and moved over only on success, so a failed call leaves `files`
      // without a value.
      std::vector<FileEntry> listed;
      auto step = join(model_.browserFiles(drive, path, recursive, refresh, listed));
      co_await step;
      fetch->files = std::move(listed);
    }
  } catch (...) {
    fetch->failure = std::current_exception();
  }
  // Set last and on both outcomes, so a reader that sees it true finds either the result or the
  // failure in place.
  fetch->ended = true;
}

// Replaces the list and cuts the selection down to what is still there. With "a" and "b" selected,
// anchor "a" and only "b" listed, "b" stays selected and the anchor is cleared.
void DriveBrowser::apply(const std::vector<FileEntry>& listed) {
  state.files.set(listed);
  BrowserSelection selection = state.selection.get();
  std::set<std::string> listedIds;
  for (const FileEntry& entry : listed) listedIds.insert(entry.id());
  std::erase_if(selection.ids, [&](const std::string& id) { return !listedIds.contains(id); });
  if (selection.anchor && !listedIds.contains(*selection.anchor)) selection.anchor.reset();
  state.selection.set(std::move(selection));
  state.error.set(std::nullopt);
}

// Failures of superseded listings, such as a cancelled request, are dropped here without a
// message.
MainTask DriveBrowser::handleFailure(std::exception_ptr failure, Capture listing) {
  if (!canBrowseFiles() || !applies(listing)) co_return;
  // The pinned view asks for the whole drive, so its failure says nothing about the folder. At "/"
  // there is no parent left, which ends the walk.
  if (!state.pinnedOnly.get() && listing.folder != "/" && directoryIsGone(failure)) {
    // The folder vanished: show its parent, walking further up while that one is gone too.
    state.files.set({});
    state.selection.set({});
    state.error.set(std::nullopt);
    // Set before load, which captures it. If "/a/b/c" and "/a/b" are both gone, the nested listing
    // fails in turn and moves on to "/a".
    state.directory.set(parentOf(listing.folder));
    auto parent = join(load(true, true));
    co_await parent;
    co_return;
  }
  state.error.set(description(failure));
  state.loading.set(false);
}

kessa::KessaFailure DriveBrowser::mountFailure() const {
  return KessaFailure(503, model_.surfaces.error.get().value_or(kCouldNotMount));
}

MainTask DriveBrowser::rootURL(std::string drive, std::filesystem::path& result) {
  if (const std::optional<std::string> mounted = model_.catalog.mountPath(drive)) {
    result = *mounted;
    co_return;
  }
  // No drive can ever be mounted: fail at once rather than after the 20 seconds of waits.
  if (drive.empty()) throw mountFailure();
  model_.mountDrive(drive, std::nullopt, false, false);
  // Counter runs from 0 to 99, so the last check follows the hundredth wait, about 20 seconds
  // after the start. The mount path is looked up before the failure test, so a mount that
  // completes in that last wait still succeeds.
  for (int counter = 0;; ++counter) {
    co_await sleepOrCancel(kMountWait);
    if (const std::optional<std::string> mounted = model_.catalog.mountPath(drive)) {
      result = *mounted;
      co_return;
    }
    // Read anew in each round, because the states can change during the wait.
    const auto& states = model_.catalog.mountStates.get();
    const auto found = states.find(drive);
    if ((found != states.end() && found->second == ModelCatalog::kMountFailed) ||
        counter == kMountWaits - 1) {
      throw mountFailure();
    }
  }
}

void DriveBrowser::open(const FileEntry& entry) {
  if (entry.isDirectory()) {
    // If this starts a listing through the pinnedOnly observer, the load started below takes a
    // newer token and supersedes it.
    state.pinnedOnly.set(false);
    state.directory.set(entry.path);
    state.selection.set({});
    run(load(true, true));
    return;
  }
  model_.mountDrive(entry.drive, entry.path, true, false);
}

void DriveBrowser::selectDrive(const kessa::Drive& drive) {
  model_.catalog.selectedDrive.set(drive.id);
  // The selectedDrive observer makes the same resets. Repeating them here brings the user to the
  // root even when the drive was already selected and the set notifies nobody.
  state.directory.set("/");
  state.pinnedOnly.set(false);
  run(load(true, true));
}

void DriveBrowser::chooseUpload() {
  // The callback holds this pointer, which keeps the old client alive. A new client therefore
  // cannot have the same address, and the later comparison of pointers is reliable.
  const std::shared_ptr<kessa::KessaClient> connection = model_.session.client.get();
  const std::shared_ptr<kessa::ImportClient> importer = model_.session.importClient();
  if (!canBrowseFiles() || state.choosingImport.get() || !connection || !importer ||
      model_.catalog.selectedDrive.get().empty()) {
    return;
  }
  const std::string drive = model_.catalog.selectedDrive.get();
  const std::string folder = state.directory.get();
  // Set before the chooser is called, so that an answer given during the call is not overwritten
  // afterwards.
  state.choosingImport.set(true);
  // Only a weak pointer is captured. It expires with the browser, and a late answer then does
  // nothing.
  chooser_.chooseImport([self = std::weak_ptr<DriveBrowser*>(self_), drive, folder, connection,
                         importer](std::optional<std::vector<std::filesystem::path>> chosen) {
    const auto alive = self.lock();
    if (!alive) return;
    DriveBrowser& browser = **alive;
    // Reset before the early returns, so a cancelled or discarded choice does not block the next
    // upload.
    browser.state.choosingImport.set(false);
    // A connection made again meanwhile, even to the same place, discards the choice.
    if (!chosen || !browser.canBrowseFiles() || browser.model_.session.client.get() != connection)
      return;
    // The items go to the drive and folder captured when the chooser opened, even if the user has
    // moved elsewhere since.
    browser.model_.imports().enqueue(*chosen, drive, folder, *importer);
  });
}

void DriveBrowser::openSelected() {
  for (const FileEntry& entry : state.selected()) open(entry);
}

void DriveBrowser::deleteSelected() {
  std::vector<FileEntry> chosen = state.selected();
  if (!canBrowseFiles() || chosen.empty()) return;
  // The first entry's drive stands for the whole selection: every path is removed below that one
  // mount.
  std::string drive = chosen.front().drive;
  if (state.operation.get()) return;
  // Set before the task starts, which keeps a second call out until deleteTask resets it at its
  // end.
  state.operation.set(true);
  run(deleteTask(std::move(drive), std::move(chosen)));
}

MainTask DriveBrowser::deleteTask(std::string drive, std::vector<FileEntry> entries) {
  // Held outside the try block because co_await is not allowed in a catch handler, and the reload
  // below must be awaited after a failure too.
  std::exception_ptr failure;
  try {
    std::filesystem::path root;
    auto mounted = join(rootURL(drive, root));
    co_await mounted;
    const MountedTree tree(root, files_);
    for (const FileEntry& entry : entries) {
      // The removal runs on a worker thread, so the closure carries its own copies of the tree and
      // the path.
      auto removal = offMain([tree, path = entry.path](std::stop_token) { tree.remove(path); });
      co_await removal;
      // The list of another drive, shown meanwhile, is not this removal's to change.
      if (model_.catalog.selectedDrive.get() != drive) continue;
      // List and selection are updated after each removal. If the third of five fails, the first
      // two are already off the list.
      std::vector<FileEntry> kept = state.files.get();
      std::erase_if(kept, [&](const FileEntry& listed) { return listed.inode == entry.inode; });
      state.files.set(std::move(kept));
      BrowserSelection selection = state.selection.get();
      selection.ids.erase(entry.path);
      state.selection.set(std::move(selection));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) model_.changed(drive);
  auto reload = join(load(false, true));
  co_await reload;
  // The failure shows only once the listing was loaded again, which clears the error line.
  if (failure) state.error.set(description(failure));
  // Comes after the reload, so no new delete can begin while the list is still being read again.
  state.operation.set(false);
}

}  // namespace varnex
