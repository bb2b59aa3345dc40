// The search panel's rules and texts over the launcher: the field's placeholder and leading
// control, the rows' trailing texts and action lists, the list area, the footer, and what each
// row action does. Main thread only; the launcher must outlive it.
#pragma once

#include <string>
#include <vector>

#include "VarnexKessa/launcher/LauncherPresenter.h"

namespace varnex {

enum class RowAction { open, reveal, history, openDrive, eject, separator, fork, accessKeys };

struct RowActionItem {
  RowAction action;
  std::string title;  // empty for the separator
  friend bool operator==(const RowActionItem&, const RowActionItem&) = default;
};

class LauncherViewPresenter {
 public:
  static constexpr double kSearchBarHeight = 66;
  static constexpr double kEmptyListHeight = 73;
  static constexpr double kListPadding = 24;

  explicit LauncherViewPresenter(LauncherPresenter& launcher) : launcher_(launcher) {}

  std::string placeholder() const;
  // The back button ("chevron.left") in the drive and trash lists; else the search glyph.
  bool showsBackButton() const;
  // The "Commands" button: only on an empty query in search mode.
  bool showsCommandsButton() const;
  // "Searching…" while a cloud search runs, else "No results"; shown on an empty list.
  std::string emptyText() const;
  // The list area: 73 when empty, else 24 + 49 per row, at most 8 rows (more scroll).
  double listHeight() const;
  std::string footerTitle() const;
  // The footer button: the action label, two spaces and the return symbol.
  std::string footerButton() const;
  bool footerEnabled() const { return launcher_.current().has_value(); }
  // A drive's mount status, else the row's kind.
  std::string trailingText(const SearchResult& row) const;
  // The ellipsis button's and the context menu's items for `row`, in order.
  std::vector<RowActionItem> actions(const SearchResult& row) const;
  // Performs `action` on `row`.
  void perform(RowAction action, const SearchResult& row);
  // A click on row `index`: selects it, then activates it.
  void click(int index);

 private:
  LauncherPresenter& launcher_;
};

}  // namespace varnex
