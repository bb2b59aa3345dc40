// The browser's workspace over the model's fixture, for the workspace's view tests: a model
// connected to the service double and its workspace shown offscreen at the default window size,
// its activity cards posed as kessa-screenshots poses them (PosedActivity). Main thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "VarnexKessa/WorkspaceContent.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/screenshots/PosedActivity.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {

class WorkspaceFixture : public ModelFixture {
 protected:
  WorkspaceFixture() { offscreenApp(); }

  // Makes model_, connects it, runs a polling tick and shows its workspace at 1120 x 740; window_
  // is the workspace's browser window.
  void openWorkspace() {
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    workspace_ =
        browserWorkspace(services_, browserSignIn_, [](const std::string&) {})(*model_, {});
    workspace_->resize(1120, 740);
    workspace_->show();
    window_ = workspace_->findChild<BrowserWindowView*>();
    ASSERT_NE(window_, nullptr);
  }

  // Poses the activity of model_ and the import card of window_.
  void poseActivityCards() {
    poseActivity(*model_);
    placePosedImports(*model_, *window_);
  }

  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<QWidget> workspace_;
  BrowserWindowView* window_ = nullptr;
};

}  // namespace varnex::testing
