// The history, saved-changes and offline-files sheets' named states for kessa-screenshots, posed
// over `model` without the network: the history's reads come from a scripted source, the saved
// changes and offline copies are set on the model. Main thread only.
#pragma once

#include <vector>

#include "VarnexKessa/screenshots/BrowserShots.h"

namespace kessa {
class TaskGroup;
}  // namespace kessa

namespace varnex {

class Desktop;
class KessaModel;
class MainExecutor;

// saved-changes (a drive with a blocked change and two waiting, one fully uploaded, and a
// notice), history (three local changes over four uploaded versions), offline-files (a file, a
// folder and a copy with a previous revision, under an update problem) and offline-files-empty.
// They replace the model's drives, saved changes and offline copies, and the history state gives
// the model a client that is never asked anything; so they come last. Everything passed must
// outlive the states and the views they make.
std::vector<ScreenshotState> panelShots(KessaModel& model, MainExecutor& executor,
                                        kessa::TaskGroup& workers, Desktop& desktop);

}  // namespace varnex
