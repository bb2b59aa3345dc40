// The drive browser's banners, sheets and alerts for kessa-screenshots: every banner state on a
// strip of the content column's width, the name sheet in its three titles and with a failure,
// the move sheet at the root, in a subfolder, with an error row and with "No subfolders", the
// error alert and the "Rename location" dialog. The move sheets read the model's drives; the
// executor and the group run nothing here.
#pragma once

#include <vector>

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/screenshots/BrowserShots.h"
#include "platform/TaskGroup.h"

namespace varnex {

// banner-offline, banner-sign-in-again, banner-mounted, banner-mounting, banner-not-mounted,
// banner-mount-failed, banner-setup-required, banner-saved-changes-waiting,
// banner-saved-changes-attention, sheet-rename, sheet-new-location, sheet-new-folder,
// sheet-rename-error, sheet-move-root, sheet-move-subfolder, sheet-move-error,
// sheet-move-empty, alert-error, alert-rename-location, alert-confirm, alert-sign-out and
// alert-no-app (questions of the model, as the app asks them), alert-unlisted-mount (the error of
// a mount the service stopped listing that could not be ejected), sheet-connection and
// sheet-connection-refused (the connection sheet in its frame, after a refused key).
std::vector<ScreenshotState> browserSheetShots(KessaModel& model, MainExecutor& executor,
                                               kessa::TaskGroup& workers);

}  // namespace varnex
