// The browser window over the real presenter, for the views' tests over the model's fixture:
// made at the app's size, shown and active, redrawn at every change the presenter reports.
#pragma once

#include <QTest>
#include <memory>

#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/DriveBrowserPresenter.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"

namespace varnex::testing {

struct RealBrowserWindow {
  RealBrowserWindow(DriveBrowser& browser, KessaModel& model)
      : presenter(browser, model, {}),
        window(std::make_unique<BrowserWindowView>(presenter, presenter.previews())) {
    presenter.changed = [this] { window->refresh(); };
    window->resize(1120, 740);
    window->show();
    window->activateWindow();
  }
  ~RealBrowserWindow() {
    presenter.changed = nullptr;
    window.reset();
  }
  // Whether the window became active (the shortcuts act only then).
  bool active() { return QTest::qWaitForWindowActive(window.get()); }

  DriveBrowserPresenter presenter;
  std::unique_ptr<BrowserWindowView> window;
};

}  // namespace varnex::testing
