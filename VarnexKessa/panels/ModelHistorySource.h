// The histories as the app's model reads them. Main thread only; the model must outlive it.
#pragma once

#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/HistorySource.h"

namespace varnex {

class ModelHistorySource final : public HistorySource {
 public:
  explicit ModelHistorySource(KessaModel& model) : model_(model) {}

  MainTask fileHistory(kessa::FileEntry entry, std::optional<std::string> before,
                       kessa::LocalFileHistory& result) override {
    return model_.fileHistory(std::move(entry), std::move(before), result);
  }
  MainTask uploadedFileHistories(kessa::LocalFileHistory history,
                                 std::vector<kessa::UploadedFileHistory>& result) override {
    return model_.uploadedFileHistories(std::move(history), result);
  }

 private:
  KessaModel& model_;
};

}  // namespace varnex
