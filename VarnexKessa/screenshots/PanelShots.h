// The activity panels' named states for kessa-screenshots, in the browser window's panel stack
// over the scripted model: the upload panel, the download strip and the import panel (over a
// posed queue) collapsed at 235 and expanded at 410, and the stack with the column scrolled to
// its end. Each sets the model's transfer, upload and saved-changes fields it shows.
#pragma once

#include <vector>

#include "VarnexKessa/screenshots/BrowserShots.h"

namespace varnex {

class KessaModel;

// panels-collapsed, panels-expanded, panels-scrolled.
std::vector<ScreenshotState> panelShots(KessaModel& model);

}  // namespace varnex
