#include "VarnexKessa/screenshots/ActivityShots.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "VarnexKessa/panels/view/PanelHeader.h"
#include "VarnexKessa/screenshots/PosedActivity.h"

namespace varnex {
namespace {

// The browser with the three panels in its stack, the import panel (over the posed queue in
// place of the workspace's own) expanded or not; scrolled to the page's end in a window of the
// least size, whose page holds more than fits.
std::unique_ptr<QWidget> stack(ServedDrives& served, BrowserSignIn& signIn, bool expanded,
                               bool scrolled) {
  poseActivity(served.model());
  const QSize size = scrolled ? QSize(940, 620) : QSize(1120, 740);
  return browserShot(
      served, signIn,
      [&served, expanded, scrolled](BrowserWindowView& window) {
        ImportQueueView* imports = placePosedImports(served.model(), window);
        // Unfinished jobs open the panel when it comes on screen.
        if (!expanded) imports->header().click();
        QApplication::processEvents();
        if (scrolled) {
          QScrollBar* bar = window.scrollArea().verticalScrollBar();
          bar->setValue(bar->maximum());
        }
      },
      size);
}

}  // namespace

std::vector<ScreenshotState> activityShots(ServedDrives& served, BrowserSignIn& signIn) {
  return {
      {"panels-collapsed", [&served, &signIn] { return stack(served, signIn, false, false); }},
      {"panels-expanded", [&served, &signIn] { return stack(served, signIn, true, false); }},
      {"panels-scrolled", [&served, &signIn] { return stack(served, signIn, true, true); }},
  };
}

}  // namespace varnex
