/*
 * Answers the browser's queries from plain public fields and lets commands edit those fields
 * directly. A command that changes the state does so before it calls record(), because record()
 * runs the changed callback, which may read the state at once.
 */
#include "VarnexKessa/browser/ScriptedBrowserPresenter.h"

namespace varnex {

FileMenuState ScriptedBrowserPresenter::menuState(const kessa::FileEntry& entry) const {
  FileMenuState menu;
  menu.pinned = pinnedIds.contains(entry.id());
  menu.offlineCopyCurrent = offlineCopy(entry);
  menu.operation = state.operation;
  return menu;
}

// No value means that no copy is listed for the entry; false means that one is listed but is not
// current.
std::optional<bool> ScriptedBrowserPresenter::offlineCopy(const kessa::FileEntry& entry) const {
  const auto found = offlineCopies.find(entry.id());
  if (found == offlineCopies.end()) return std::nullopt;
  return found->second;
}

void ScriptedBrowserPresenter::record(std::string call) {
  calls.push_back(std::move(call));
  if (changed) changed();
}

void ScriptedBrowserPresenter::setSelection(const BrowserSelection& selection) {
  state.selection = selection;
  record("setSelection");
}

void ScriptedBrowserPresenter::fileMenu(FileMenuAction action, const kessa::FileEntry& entry) {
  // erase() returns the number of ids removed: 0 means the entry was not pinned, so it is
  // inserted; 1 means it was, and now is not. For other actions the test stops before erase().
  if (action == FileMenuAction::togglePin && !pinnedIds.erase(entry.id()))
    pinnedIds.insert(entry.id());
  // The action is written as its enum number, so reordering FileMenuAction changes the recorded
  // text.
  record("fileMenu " + std::to_string(static_cast<int>(action)) + " " + entry.path);
}

void ScriptedBrowserPresenter::selectAll() {
  BrowserSelection all;
  // Takes the entries in state.visible and replaces the earlier selection instead of adding to it.
  for (const auto& entry : state.visible) all.ids.insert(entry.id());
  state.selection = all;
  record("selectAll");
}

void ScriptedBrowserPresenter::togglePinnedOnly() {
  // Only the flag and the selection change; state.visible stays as the owner set it.
  state.pinnedOnly = !state.pinnedOnly;
  state.selection = {};
  record("togglePinnedOnly");
}

void ScriptedBrowserPresenter::setSort(const std::string& key) {
  state.sort = key;
  record("setSort " + key);
}

void ScriptedBrowserPresenter::setAscending(bool ascending) {
  state.ascending = ascending;
  record(std::string("setAscending ") + (ascending ? "true" : "false"));
}

void ScriptedBrowserPresenter::setFoldersFirst(bool foldersFirst) {
  state.foldersFirst = foldersFirst;
  record(std::string("setFoldersFirst ") + (foldersFirst ? "true" : "false"));
}

void ScriptedBrowserPresenter::setGrid(bool grid) {
  state.grid = grid;
  record(std::string("setGrid ") + (grid ? "true" : "false"));
}

}  // namespace varnex
