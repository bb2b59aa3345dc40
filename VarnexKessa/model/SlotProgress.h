// The transfer slot's update for one job's progress, as a ProgressRelay applies it on the main
// executor: the reported total taken, the completed count raised only (`monotonic`) or taken as
// it comes; dropped once the model is gone or another job holds the slot.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ProgressRelay.h"

namespace varnex {

inline ProgressRelay::Apply slotProgress(std::weak_ptr<KessaModel*> self, std::string job,
                                         bool monotonic) {
  return [self, job, monotonic](const kessa::FileExportProgress& progress) {
    auto model = self.lock();
    if (!model) return;
    std::optional<FileExportState> state = (*model)->transfers.fileExport.get();
    if (!state || state->id != job) return;
    state->completed =
        monotonic ? std::max(state->completed, progress.completed) : progress.completed;
    state->total = progress.total;
    (*model)->transfers.fileExport.set(std::move(state));
  };
}

}  // namespace varnex
