// The launcher views' tests: the launcher fixture offscreen, with a search panel over the model
// and launcher, and the status popover over the fixture's import queue.
#pragma once

#include <QApplication>

#include "VarnexKessa/launcher/view/SearchPanel.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/screenshots/LauncherShots.h"
#include "tests/VarnexKessa/launcher/LauncherFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {

class ViewFixture : public LauncherFixture {
 protected:
  ViewFixture() { offscreenApp(); }
  ~ViewFixture() override {
    panel_.reset();
    QApplication::processEvents();
  }
  // The launcher over `sources` and a panel showing it (its dismiss hides the panel).
  void buildPanel(LauncherSources sources, bool mounting = false) {
    build(std::move(sources), mounting);
    panel_ = std::make_unique<SearchPanel>(*launcher_, *model_, PanelFactory::withAccountSheets());
  }
  // Runs Qt's events and the model's executor until nothing is left.
  void settleQt() {
    for (int round = 0; round < 5; ++round) {
      QApplication::processEvents();
      executor_.runUntilIdle();
    }
  }
  // `count` rows of this computer for the query "row".
  static LauncherSources rows(int count) { return sampleRows(count); }

  std::unique_ptr<SearchPanel> panel_;
};

}  // namespace varnex::testing
