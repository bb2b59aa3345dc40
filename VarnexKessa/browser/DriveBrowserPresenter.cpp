/*
 * Carries state out to the views through viewState() and menuState(), and carries their commands
 * back in. Most redraws come from the constructor's subscriptions: a notification from a watched
 * field calls `changed`. The view options (sort key, direction, folders first, grid) and the pins
 * are not watched, so their commands call `changed` themselves. Commands that get a drive's id but
 * need its whole record look it up with driveOf() and do nothing when it is unknown. previews() is
 * a separate path that feeds pictures to FileThumbnails.
 */
#include "VarnexKessa/browser/DriveBrowserPresenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <stop_token>

#include "VarnexKessa/previews/Preview.h"

namespace varnex {

namespace {

// A preview request of the model; dropping it gives the request up.
class StopTicket final : public PreviewTicket {
 public:
  explicit StopTicket(std::stop_source source) : source_(std::move(source)) {}
  // Destroying a std::stop_source does not request a stop by itself, so the ticket has to ask
  // here; without this the load would never hear that its cell is gone.
  ~StopTicket() override { source_.request_stop(); }

 private:
  std::stop_source source_;
};

// Cuts at the last slash and never returns an empty text: "/a/b" gives "/a", while "/a" (slash at
// 0) and a text without a slash both give "/".
std::string parentOf(const std::string& directory) {
  const auto slash = directory.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return directory.substr(0, slash);
}

}  // namespace

// `changed` is still empty while this runs, so a notification during construction draws nothing.
// The callbacks capture `this`; subscriptions_ is the last member and so is destroyed before the
// others, an order to keep.
DriveBrowserPresenter::DriveBrowserPresenter(DriveBrowser& browser, KessaModel& model,
                                             Actions actions)
    : browser_(browser), model_(model), actions_(std::move(actions)) {
  BrowserState& state = browser_.state;
  // A field newly read by viewState() needs a watch here or a call of `changed` in the command
  // that sets it; otherwise the window goes on showing the old value.
  watch(state.directory);
  watch(state.files);
  watch(state.selection);
  watch(state.loading);
  watch(state.operation);
  watch(state.choosingImport);
  watch(state.receivingDrops);
  watch(state.error);
  watch(state.pinnedOnly);
  watch(model_.session.client);
  watch(model_.catalog.listed);
  watch(model_.catalog.selectedDrive);
  watch(model_.transfers.offlineCopies);
  watch(model_.transfers.slotInUse);
  watch(model_.surfaces.statusItemMissing);
}

// The returned function captures `this`, so it must not be called once the presenter is gone.
PreviewSource DriveBrowserPresenter::previews() {
  return [this](const kessa::FileEntry& entry,
                PreviewDelivery deliver) -> std::unique_ptr<PreviewTicket> {
    // `deliver` is copied into the callback, not moved, because the branch below still calls it
    // when no request was made. A missing preview becomes a null QImage, which FileThumbnails
    // ignores, so the symbol stays.
    auto request = model_.thumbnail(entry, [deliver](std::shared_ptr<const Preview> preview) {
      deliver(preview ? preview->image() : QImage());
    });
    if (!request) {
      // The model asks nothing for this entry: the symbol stays.
      deliver(QImage());
      return nullptr;
    }
    return std::make_unique<StopTicket>(std::move(*request));
  };
}

BrowserViewState DriveBrowserPresenter::viewState() const {
  const BrowserState& state = browser_.state;
  BrowserViewState view;
  view.connected = browser_.canBrowseFiles();
  for (const ModelCatalog::DriveMount& entry : model_.catalog.listed.get()) {
    view.drives.push_back({.id = entry.drive.id,
                           .name = entry.drive.name,
                           .mounted = entry.mounted,
                           .mountStatus = entry.status});
  }
  view.selectedDrive = model_.catalog.selectedDrive.get();
  // With no matching drive, selectedName simply keeps its default.
  if (const auto drive = driveOf(view.selectedDrive)) view.selectedName = drive->name;
  view.directory = state.directory.get();
  view.pinnedOnly = state.pinnedOnly.get();
  view.visible = state.visible();
  view.selection = state.selection.get();
  view.loading = state.loading.get();
  view.operation = state.operation.get();
  view.choosingImport = state.choosingImport.get();
  view.receivingDrops = static_cast<int>(state.receivingDrops.get());
  view.error = state.error.get();
  view.grid = state.grid().get();
  view.sort = state.sort().get();
  view.ascending = state.ascending().get();
  view.foldersFirst = state.foldersFirst().get();
  // Both conditions count: without an action to run, showStatusPanel() would do nothing.
  view.showsStatusPanel =
      model_.surfaces.statusItemMissing.get() && actions_.statusPanel != nullptr;
  return view;
}

// entrySelected and selectedCount keep their defaults (false and 0) here. Unless the caller fills
// them in, FileMenuItems::of titles the last item "Delete" even when several entries are selected.
FileMenuState DriveBrowserPresenter::menuState(const kessa::FileEntry& entry) const {
  FileMenuState menu;
  menu.pinned = browser_.state.isPinned(entry);
  menu.offlineCopyCurrent = offlineCopy(entry);
  menu.downloadBusy = model_.transfers.slotInUse.get();
  menu.operation = browser_.state.operation.get();
  return menu;
}

// Gives three answers: none when no copy is kept, false when the copy differs from the listing,
// true when it matches. FileMenuItems::of chooses the offline items by them.
std::optional<bool> DriveBrowserPresenter::offlineCopy(const kessa::FileEntry& entry) const {
  const auto copy = model_.transfers.offlineCopy(entry);
  if (!copy) return std::nullopt;
  return copy->matches(entry);
}

void DriveBrowserPresenter::setSelection(const BrowserSelection& selection) {
  browser_.state.selection.set(selection);
}

void DriveBrowserPresenter::open(const kessa::FileEntry& entry) { browser_.open(entry); }

void DriveBrowserPresenter::fileMenu(FileMenuAction action, const kessa::FileEntry& entry) {
  BrowserState& state = browser_.state;
  switch (action) {
    case FileMenuAction::open:
      browser_.open(entry);
      break;
    case FileMenuAction::showInFileManager:
      model_.mountDrive(entry.drive, entry.path, true, true);
      break;
    case FileMenuAction::rename:
      // Renaming and moving change nothing yet: they only put the edit into state.editor.
      state.editor.set(BrowserEdit::rename(entry));
      break;
    case FileMenuAction::moveTo:
      state.editor.set(BrowserEdit::move(entry));
      break;
    case FileMenuAction::togglePin:
      state.setPinned(entry, !state.isPinned(entry));
      break;
    case FileMenuAction::versionHistory:
      state.history.set(entry);
      break;
    case FileMenuAction::download:
      model_.download(entry, FileExportSource::current, std::nullopt);
      break;
    // Updating a copy and keeping a first one are the same model call; only the menu items that
    // lead here differ.
    case FileMenuAction::updateOfflineCopy:
    case FileMenuAction::keepOffline:
      model_.keepOffline(entry);
      break;
    case FileMenuAction::removeOfflineCopy:
      model_.removeOffline(entry);
      break;
    case FileMenuAction::deleteEntries:
      // The window confirms first and then calls deleteSelected().
      break;
  }
  // The pins, the editor and the history have no watch in the constructor, so the redraw is
  // requested here, whatever the action was.
  if (changed) changed();
}

void DriveBrowserPresenter::deleteSelected() { browser_.deleteSelected(); }

void DriveBrowserPresenter::openSelected() { browser_.openSelected(); }

void DriveBrowserPresenter::selectAll() {
  // visible leaves out every entry with a component beginning with ".".
  BrowserSelection all;
  // The set is filled first and stored once, so watchers are not notified for each entry.
  for (const kessa::FileEntry& entry : browser_.state.visible()) all.ids.insert(entry.id());
  browser_.state.selection.set(all);
}

void DriveBrowserPresenter::togglePinnedOnly() {
  // The selection is emptied before the filter flips, so a redraw between the two steps cannot
  // show entries as selected that the new filter hides.
  browser_.state.selection.set({});
  browser_.state.pinnedOnly.set(!browser_.state.pinnedOnly.get());
}

void DriveBrowserPresenter::newLocation() { browser_.state.editor.set(BrowserEdit::location()); }

void DriveBrowserPresenter::search() {
  if (actions_.search) actions_.search();
}

void DriveBrowserPresenter::showStatusPanel() {
  if (actions_.statusPanel) actions_.statusPanel();
}

void DriveBrowserPresenter::showSettings() { model_.surfaces.showSettings.set(true); }

void DriveBrowserPresenter::selectDrive(const std::string& id) {
  if (const auto drive = driveOf(id)) browser_.selectDrive(*drive);
}

void DriveBrowserPresenter::showDriveInFileManager(const std::string& id) {
  model_.mountDrive(id, std::nullopt, true, true);
}

void DriveBrowserPresenter::openTerminal(const std::string& id) { model_.openTerminal(id); }

void DriveBrowserPresenter::copyPath(const std::string& id) {
  // Without a mount path the clipboard keeps what it had.
  if (const auto path = model_.catalog.mountPath(id))
    QGuiApplication::clipboard()->setText(QString::fromStdString(*path));
}

void DriveBrowserPresenter::renameDrive(const std::string& id) {
  if (const auto drive = driveOf(id)) {
    // The name goes in first, so whatever reacts to renamingDrive already finds the text to edit.
    browser_.state.driveName.set(drive->name);
    browser_.state.renamingDrive.set(drive);
  }
}

void DriveBrowserPresenter::eject(const std::string& id) { model_.eject(id); }

void DriveBrowserPresenter::mount(const std::string& id) {
  model_.mountDrive(id, std::nullopt, false, false);
}

void DriveBrowserPresenter::deleteDrive(const std::string& id) {
  if (const auto drive = driveOf(id)) model_.deleteDrive(*drive);
}

void DriveBrowserPresenter::back() {
  BrowserState& state = browser_.state;
  // The root has no parent, and returning here also spares a reload.
  if (state.directory.get() == "/") return;
  state.directory.set(parentOf(state.directory.get()));
  // Entries selected in the folder just left must not stay selected in its parent. reload() comes
  // last, when both fields hold their new values.
  state.selection.set({});
  browser_.reload(true, true);
}

void DriveBrowserPresenter::openFolder(const std::string& directory) {
  BrowserState& state = browser_.state;
  // The empty check must come first, as front() on an empty string is undefined. Relative paths
  // are ignored, and so is the folder already shown: reloading that one is refresh()'s work.
  if (directory.empty() || directory.front() != '/' || directory == state.directory.get()) return;
  state.directory.set(directory);
  state.selection.set({});
  browser_.reload(true, true);
}

void DriveBrowserPresenter::refresh() { browser_.reload(false, true); }

void DriveBrowserPresenter::chooseUpload() { browser_.chooseUpload(); }

void DriveBrowserPresenter::newFolder() {
  // An empty id means that no drive is selected, so there is nowhere to make the folder.
  if (model_.catalog.selectedDrive.get().empty()) return;
  browser_.state.editor.set(BrowserEdit::folder());
}

void DriveBrowserPresenter::setSort(const std::string& key) {
  browser_.state.setSort(key);
  if (changed) changed();
}

void DriveBrowserPresenter::setAscending(bool ascending) {
  browser_.state.setAscending(ascending);
  if (changed) changed();
}

void DriveBrowserPresenter::setFoldersFirst(bool foldersFirst) {
  browser_.state.setFoldersFirst(foldersFirst);
  if (changed) changed();
}

void DriveBrowserPresenter::setGrid(bool grid) {
  browser_.state.setGrid(grid);
  if (changed) changed();
}

void DriveBrowserPresenter::openInFileManager() {
  const std::string drive = model_.catalog.selectedDrive.get();
  if (drive.empty()) return;
  // Passes the folder being browsed, where showDriveInFileManager() passes no path.
  model_.mountDrive(drive, browser_.state.directory.get(), true, false);
}

// Returns a copy, so a caller such as deleteDrive() holds a record that stays valid even if the
// catalog's list changes during the call.
std::optional<kessa::Drive> DriveBrowserPresenter::driveOf(const std::string& id) const {
  for (const kessa::Drive& drive : model_.catalog.drives.get())
    if (drive.id == id) return drive;
  return std::nullopt;
}

}  // namespace varnex
