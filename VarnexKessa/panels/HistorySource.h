// Where the version-history sheet reads a file's histories: the model's two reads. The app uses
// ModelHistorySource; a test may wrap it to answer one read differently. Main thread only; the
// tasks follow the model's contract (results written only on success, `result` outliving the
// task).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/client/history/UploadedFileHistory.h"
#include "KessaCore/namespace/LocalFileHistory.h"
#include "VarnexKessa/app/MainTask.h"

namespace varnex {

class HistorySource {
 public:
  virtual ~HistorySource() = default;

  // KessaModel::fileHistory.
  virtual MainTask fileHistory(kessa::FileEntry entry, std::optional<std::string> before,
                               kessa::LocalFileHistory& result) = 0;
  // KessaModel::uploadedFileHistories.
  virtual MainTask uploadedFileHistories(kessa::LocalFileHistory history,
                                         std::vector<kessa::UploadedFileHistory>& result) = 0;
};

}  // namespace varnex
