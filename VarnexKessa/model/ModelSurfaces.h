// What the model asks of the app's surfaces: the operation in progress and the status line it
// leaves, the error and the surface active to present it, which windows and sheets are requested,
// and what the shell found of the desktop (no tray for the status item, the hot key taken), with
// the facts views act on from them as derived values. Owned by KessaModel, whose operations
// (perform, connecting, the sheets' requests) change it and whose views set the surface and the
// requests; main thread only, as every part of the model.
#pragma once

#include <optional>
#include <string>

#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/model/ModelRecords.h"
#include "VarnexKessa/model/ModelTransfers.h"

namespace varnex {

class ModelSurfaces {
 public:
  // The error as one surface shows it.
  struct PresentedError {
    AppSurface surface = AppSurface::workspace;
    std::string text;
    bool operator==(const PresentedError&) const = default;
  };

  // The transfers' values feed two of the derived facts; they must outlive the part.
  explicit ModelSurfaces(ModelTransfers& transfers);
  ModelSurfaces(const ModelSurfaces&) = delete;
  ModelSurfaces& operator=(const ModelSurfaces&) = delete;

  // An operation runs (KessaModel::perform, connecting): no other starts meanwhile.
  Observed<bool> busy{false};
  Observed<std::string> status{"Ready"};
  Observed<std::optional<std::string>> error;
  // The surface the user works in: the error shows there.
  Observed<AppSurface> activeSurface{AppSurface::workspace};
  Observed<bool> showSettings{false};
  Observed<bool> showSavedChanges{false};
  Observed<bool> showConnection{false};
  Observed<bool> showMountHelp{false};
  Observed<bool> shortcutUnavailable{false};
  // Set by the app shell when the desktop has no tray for the status item: the window then
  // offers the status panel itself and says once where it is (statusPanelNoticeShown).
  Observed<bool> statusItemMissing{false};
  Observed<bool> statusPanelNoticeShown{false};

  // Derived: the error and the surface showing it: the active one, except the search surface
  // while the connection sheet is requested (the sheet shows it); none without an error.
  Derived<std::optional<PresentedError>> presentedError;
  // Derived: the window is to say where the status panel is: the desktop has no tray for the
  // status item and the user has not yet read where it is.
  Derived<bool> statusPanelNoticeDue;
  // Derived: nothing runs that a sign-out or a change of account would cut short: no operation
  // and no unfinished import.
  Derived<bool> idle;
  // Derived: a job may take the transfer slot now: no operation runs and the slot is free.
  Derived<bool> slotFree;
};

}  // namespace varnex
