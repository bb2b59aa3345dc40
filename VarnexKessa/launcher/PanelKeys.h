// The search panel's keys while it has the keyboard: Return and Enter perform the selected row,
// Escape goes back to search (or, in search, stops the launcher and hides the panel), the arrows
// move the selection. Every other key, and every key while a sheet is open on the panel, passes
// to the focused widget. Main thread only; the launcher must outlive it.
#pragma once

#include "VarnexKessa/launcher/LauncherPresenter.h"

namespace varnex {

enum class PanelKey { returnKey, enter, escape, up, down, other };

class PanelKeys {
 public:
  explicit PanelKeys(LauncherPresenter& launcher) : launcher_(launcher) {}

  // True when the key was used here (and must not reach the field).
  bool handle(PanelKey key, bool sheetOpen);

 private:
  LauncherPresenter& launcher_;
};

}  // namespace varnex
