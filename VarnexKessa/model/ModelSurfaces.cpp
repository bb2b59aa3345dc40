/*
 * Derives what views act on from the surfaces' own values and two of the transfers', read through
 * a reference the closures keep. The idle and slotFree facts differ: an unfinished import clears
 * idle alone, an open download panel slotFree alone.
 */
#include "VarnexKessa/model/ModelSurfaces.h"

namespace varnex {

ModelSurfaces::ModelSurfaces(ModelTransfers& transfers)
    : presentedError(
          [this]() -> std::optional<PresentedError> {
            const AppSurface surface = activeSurface.get();
            // The test for an error must stay ahead of the dereference below.
            if (!error.get() || (surface == AppSurface::search && showConnection.get())) {
              return std::nullopt;
            }
            return PresentedError{.surface = surface, .text = *error.get()};
          },
          error, activeSurface, showConnection),
      statusPanelNoticeDue(
          [this] { return statusItemMissing.get() && !statusPanelNoticeShown.get(); },
          statusItemMissing, statusPanelNoticeShown),
      idle([this, &transfers] { return !busy.get() && transfers.activeTransfers.get() == 0; }, busy,
           transfers.activeTransfers),
      slotFree([this, &transfers] { return !busy.get() && !transfers.slotInUse.get(); }, busy,
               transfers.slotInUse) {}

}  // namespace varnex
