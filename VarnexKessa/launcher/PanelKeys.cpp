/*
 * Turns panel keys into launcher calls and reports whether the key was used up. The sheet test
 * comes first, so an open sheet keeps the launcher untouched.
 */
#include "VarnexKessa/launcher/PanelKeys.h"

namespace varnex {

bool PanelKeys::handle(PanelKey key, bool sheetOpen) {
  if (sheetOpen) return false;
  switch (key) {
    case PanelKey::returnKey:
    case PanelKey::enter:
      launcher_.activate();
      return true;
    case PanelKey::escape:
      if (launcher_.mode.get() == LauncherMode::search) {
        launcher_.stop();
        if (launcher_.dismiss) launcher_.dismiss();
      } else {
        // Leaves the panel up; a further Escape, now in search, hides it.
        launcher_.reset();
      }
      return true;
    case PanelKey::up:
      launcher_.move(-1);
      return true;
    case PanelKey::down:
      launcher_.move(+1);
      return true;
    case PanelKey::other:
      return false;
  }
  return false;
}

}  // namespace varnex
