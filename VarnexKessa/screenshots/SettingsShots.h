// The settings window's named states for kessa-screenshots, at its fixed 850 × 560: each page
// over a signed-in model with two drives, and the Advanced page scrolled halfway (the sidebar and
// the close bar stay). Main thread only.
#pragma once

#include <vector>

#include "VarnexKessa/screenshots/BrowserShots.h"

namespace varnex {

class BrowserSignIn;
class KessaModel;
struct ModelServices;

// settings-general, settings-storage, settings-advanced and settings-advanced-scrolled, posed
// over `model`, whose session, drives and figures they replace. Everything passed must outlive
// the states and the views they make.
std::vector<ScreenshotState> settingsShots(KessaModel& model, ModelServices& services,
                                           BrowserSignIn& signIn);

}  // namespace varnex
