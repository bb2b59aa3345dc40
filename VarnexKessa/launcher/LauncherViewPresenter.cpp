/*
 * Derives what the panel shows from the launcher's published state at each call and keeps no copy,
 * so the view has to ask again after a change. A row's target (local file, cloud entry, drive or
 * otherwise a command) decides its actions, and perform() tests the target again before acting.
 * Opening goes back through the launcher's activate(), while the other actions call the model or
 * set launcher state for the view to pick up.
 */
#include "VarnexKessa/launcher/LauncherViewPresenter.h"

#include <algorithm>

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

std::string LauncherViewPresenter::placeholder() const {
  switch (launcher_.mode.get()) {
    case LauncherMode::drives:
      return "Search drives\u2026";
    case LauncherMode::trash:
      return "Search recently deleted\u2026";
    // The command list shares the search mode's text.
    default:
      return "Search files or commands";
  }
}

bool LauncherViewPresenter::showsBackButton() const {
  const LauncherMode mode = launcher_.mode.get();
  return mode == LauncherMode::drives || mode == LauncherMode::trash;
}

bool LauncherViewPresenter::showsCommandsButton() const {
  return launcher_.mode.get() == LauncherMode::search && launcher_.query.get().empty();
}

std::string LauncherViewPresenter::emptyText() const {
  return launcher_.searching.get() ? "Searching\u2026" : "No results";
}

double LauncherViewPresenter::listHeight() const {
  const auto count = static_cast<int>(launcher_.results.get().size());
  // 73 is also the height of a one-row list (24 + 49), so the area keeps its size when a single
  // result comes or goes.
  if (count == 0) return kEmptyListHeight;
  // Three rows give 24 + 3 * 49 = 171; eight or more give 24 + 8 * 49 = 416.
  return kListPadding +
         LauncherPresenter::kRowHeight * std::min(count, LauncherPresenter::kVisibleRows);
}

std::string LauncherViewPresenter::footerTitle() const {
  switch (launcher_.mode.get()) {
    case LauncherMode::drives:
      return "Drives";
    case LauncherMode::trash:
      return "Recently deleted";
    default:
      return "Varnex Kessa";
  }
}

std::string LauncherViewPresenter::footerButton() const {
  return launcher_.actionLabel() + "  \u21b5";
}

std::string LauncherViewPresenter::trailingText(const SearchResult& row) const {
  if (const kessa::Drive* drive = row.drive())
    return launcher_.kessa().catalog.mountStatus(drive->id);
  return row.kind;
}

std::vector<RowActionItem> LauncherViewPresenter::actions(const SearchResult& row) const {
  const std::string open(LinuxTexts::kOpenInFinder.onLinux);
  const std::string show(LinuxTexts::kShowInFinder.onLinux);
  std::vector<RowActionItem> items;
  if (row.local()) {
    items = {{RowAction::open, "Open"}, {RowAction::reveal, show}};
  } else if (const kessa::FileEntry* entry = row.cloud()) {
    // A deleted entry can be neither opened nor revealed from here. In the trash a file therefore
    // offers its version history alone, and a folder gets an empty list.
    if (launcher_.mode.get() != LauncherMode::trash)
      items = {{RowAction::open, "Open"}, {RowAction::reveal, show}};
    if (!entry->isDirectory()) items.push_back({RowAction::history, "Version history\u2026"});
  } else if (const kessa::Drive* drive = row.drive()) {
    // Mounted state is read when the list is built: an unmounted drive offers "Mount drive" and no
    // "Eject", yet both titles carry the same openDrive action.
    const bool mounted = launcher_.kessa().catalog.mounted.get().contains(drive->id);
    items.push_back({RowAction::openDrive, mounted ? open : "Mount drive"});
    if (mounted) items.push_back({RowAction::eject, "Eject"});
    items.push_back({RowAction::separator, ""});
    items.push_back({RowAction::fork, "Fork drive\u2026"});
    items.push_back({RowAction::accessKeys, "Access keys\u2026"});
  } else {
    items = {{RowAction::open, "Open command"}};
  }
  return items;
}

void LauncherViewPresenter::perform(RowAction action, const SearchResult& row) {
  KessaModel& model = launcher_.kessa();
  switch (action) {
    case RowAction::open:
    case RowAction::openDrive:
      // The row is passed along because the action may concern a row other than the selected one.
      launcher_.activate(row);
      break;
    case RowAction::reveal:
      if (const kessa::FileEntry* entry = row.cloud()) {
        // The panel stays: the mount may still be starting.
        model.mountDrive(entry->drive, entry->path, true, true);
      } else if (const SearchResult::Local* local = row.local()) {
        launcher_.revealLocal(local->path);
        // dismiss is empty until the shell installs it, and calling an empty std::function throws.
        if (launcher_.dismiss) launcher_.dismiss();
      }
      break;
    case RowAction::history:
      if (const kessa::FileEntry* entry = row.cloud()) launcher_.history.set(*entry);
      break;
    case RowAction::eject:
      if (const kessa::Drive* drive = row.drive()) model.eject(drive->id);
      break;
    case RowAction::separator:
      break;
    case RowAction::fork:
      if (const kessa::Drive* drive = row.drive()) {
        // The drive is selected before the edit is announced, so whoever observes the edit already
        // finds the right drive. The access keys below keep the same order.
        model.catalog.selectedDrive.set(drive->id);
        launcher_.edit.set(EditIntent::fork);
      }
      break;
    case RowAction::accessKeys:
      if (const kessa::Drive* drive = row.drive()) {
        model.catalog.selectedDrive.set(drive->id);
        launcher_.showKeys.set(true);
      }
      break;
  }
}

void LauncherViewPresenter::click(int index) {
  const auto& rows = launcher_.results.get();
  // The index may come from a list that has since become shorter, so a stale click does nothing.
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  // A copy, because rows refers to the published list, which may be replaced while the selection
  // changes or the row is performed.
  const SearchResult row = rows[static_cast<std::size_t>(index)];
  launcher_.selection.set(index);
  launcher_.activate(row);
}

}  // namespace varnex
