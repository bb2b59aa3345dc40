// The drive browser's named states for kessa-screenshots: the app's own browser window (its
// workspace content, the real presenter over the real model) over the served drives, each state
// reached as a user reaches it (settings, clicks, a drag, a held or failed listing at the
// service), the window (or the window with its open menu drawn over it) at its size, ready to
// grab once its listing is on show and every preview it asked for has come.
#pragma once

#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/screenshots/Pictures.h"
#include "VarnexKessa/screenshots/ServedDrives.h"
#include "VarnexKessa/signin/BrowserSignIn.h"

namespace varnex {

class BrowserWindowView;

// browser-grid (with the previews of a JPEG, a PNG, a PDF and a movie), browser-switched (the
// same window built in the other appearance and switched on show), browser-list,
// browser-empty-folder, browser-breadcrumb-hover (in a folder, the pointer over the drive's part
// of the path), browser-empty-pinned, browser-marquee, browser-context-menu,
// browser-location-menu, browser-loading, browser-error, browser-small (940 × 620) over
// `served`; browser-signed-out over `signedOut`, a model without a session, and the app's
// `services`. All must outlive the states.
std::vector<ScreenshotState> browserShots(ServedDrives& served, KessaModel& signedOut,
                                          ModelServices& services, BrowserSignIn& signIn);

class BrowserWindowView;

// The window of browser-grid (1120 × 740) with `dress` applied to it (parts placed, the column
// scrolled) once it is laid out.
std::unique_ptr<QWidget> browserShot(const std::function<void(BrowserWindowView&)>& dress);

// The root of "Work" listed as in browser-grid (in a window of `size`), with `dress` applied to
// the window, ready to grab once what `dress` started has settled. `drives` and `signIn` must
// outlive the picture.
std::unique_ptr<QWidget> browserShot(ServedDrives& drives, BrowserSignIn& signIn,
                                     const std::function<void(BrowserWindowView&)>& dress,
                                     QSize size = {1120, 740});

}  // namespace varnex
