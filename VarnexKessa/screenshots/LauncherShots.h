// The launcher's, status panel's and mount setup sheet's named states for kessa-screenshots, and
// the sample rows and drives they show, shared with the launcher's picture test. Main thread only.
#pragma once

#include <vector>

#include "KessaCore/records/Drive.h"
#include "VarnexKessa/launcher/LauncherSources.h"
#include "VarnexKessa/screenshots/Pictures.h"

namespace kessa {
class ImportQueue;
class TaskGroup;
}  // namespace kessa

namespace varnex {

class KessaModel;
class MainExecutor;

// `count` rows of this computer ("row 1.txt" …) for the query "row".
LauncherSources sampleRows(int count);
// The first `count` (at most five) of the drives Work, Photos, Archive, Family and Projects.
std::vector<kessa::Drive> sampleDrives(int count);

// launcher-collapsed, launcher-rows-notice (three rows, the second selected),
// launcher-scrolled (20 rows scrolled to row 12), launcher-opaque (the rows of launcher-rows-notice
// on a desktop without a compositing manager), status-0, status-1, status-2, status-5 and
// mount-setup, posed over `model`, whose drives they replace. Everything passed must outlive the
// states and the views they make.
std::vector<ScreenshotState> launcherShots(KessaModel& model, MainExecutor& executor,
                                           kessa::TaskGroup& workers,
                                           const kessa::ImportQueue& imports);

}  // namespace varnex
