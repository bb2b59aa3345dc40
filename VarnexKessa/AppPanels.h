// The app's sheets of the activity panels, for the hosts that present them: the launcher's and the
// settings window's factory (the account sheets, and the real version history, offline files and
// saved changes), and the drive browser's (version history and saved changes; the settings
// window is the app's own, so the browser hosts none). Each sheet owns its presenter and closes
// through the host's `done`. Main thread only; `services` and `chooser` must outlive the sheets.
#pragma once

#include "VarnexKessa/browser/FileChooser.h"
#include "VarnexKessa/browser/view/BrowserSheetsView.h"
#include "VarnexKessa/launcher/view/PanelFactory.h"
#include "VarnexKessa/model/ModelServices.h"

namespace varnex {

struct AppPanels {
  static PanelFactory sheets(ModelServices& services, FileChooser& chooser);
  static BrowserSheetFactory browserSheets(KessaModel& model, ModelServices& services,
                                           FileChooser& chooser);
};

}  // namespace varnex
