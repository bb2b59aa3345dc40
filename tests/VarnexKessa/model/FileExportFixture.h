// What the model's export tests share (downloads, offline copies): the model's fixture with a
// model that connects without mounting, and every state its file export took, in order.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex::testing {

class FileExportFixture : public ModelFixture {
 protected:
  void TearDown() override {
    watch_.reset();
    model_.reset();
  }
  // model_, made and connected with mounting unavailable; seen_ records its exports from then.
  void connectWithoutMounting() {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
    watch_ =
        model_->transfers.fileExport.subscribe([this](const std::optional<FileExportState>& state) {
          if (state) seen_.push_back(*state);
        });
  }

  std::unique_ptr<KessaModel> model_;
  Subscription watch_;
  std::vector<FileExportState> seen_;
};

}  // namespace varnex::testing
