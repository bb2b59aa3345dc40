// The activity panels' named states for kessa-screenshots, in the panel stack of the browser
// window over the served drives: the upload panel, the download strip and the import panel (over
// a posed queue) collapsed at 235 and expanded at 410, and the stack with the column scrolled to
// its end. Each sets the served model's transfer and upload fields it shows.
#pragma once

#include <vector>

#include "VarnexKessa/screenshots/BrowserShots.h"

namespace varnex {

// panels-collapsed, panels-expanded, panels-scrolled. `served` and `signIn` must outlive the
// states.
std::vector<ScreenshotState> activityShots(ServedDrives& served, BrowserSignIn& signIn);

}  // namespace varnex
