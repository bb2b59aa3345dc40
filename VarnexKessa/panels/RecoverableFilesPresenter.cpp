/*
 * Keeps one drive's list of recoverable files in step with its namespace generation. The first
 * shown() starts a load, and later changes of the saved drives start another only if the
 * generation differs from the one last loaded for. Each load replaces both list and issue, then
 * calls onChange.
 */
#include "VarnexKessa/panels/RecoverableFilesPresenter.h"

#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/panels/SuggestedName.h"
#include "platform/Cancelled.h"

namespace varnex {

RecoverableFilesPresenter::RecoverableFilesPresenter(KessaModel& model, MainExecutor& executor,
                                                     kessa::TaskGroup& workers, std::string drive)
    : model_(model), executor_(executor), workers_(workers), drive_(std::move(drive)) {
  // The model's value covers all drives, so comparing generations avoids a load when only another
  // drive changed.
  observers_.push_back(model_.saved.savedChanges.subscribe([this](const auto&) {
    if (started_ && generation() != key_) reload();
  }));
  observers_.push_back(model_.surfaces.slotFree.subscribe([this](bool) { changed(); }));
}

// Empty if the drive is not listed, has no inspection, or its inspection has no generation.
std::optional<std::int64_t> RecoverableFilesPresenter::generation() const {
  for (const kessa::SavedDriveChanges& entry : model_.saved.savedChanges.get()) {
    if (entry.id == drive_)
      return entry.inspection ? entry.inspection->namespaceGeneration : std::nullopt;
  }
  return std::nullopt;
}

void RecoverableFilesPresenter::shown() {
  if (std::exchange(started_, true)) return;
  reload();
}

void RecoverableFilesPresenter::reload() {
  // Recorded before the load starts, so a generation that changes during it differs from the key
  // and starts a new load.
  key_ = generation();
  ++loads_;
  // Replacing the task abandons the older load: its answer is never applied.
  load_.emplace(loadTask());
  load_->start(executor_, workers_);
}

MainTask RecoverableFilesPresenter::loadTask() {
  std::vector<kessa::FileEntry> loaded;
  std::optional<std::string> failed;
  try {
    auto list = join(model_.recoverableFiles(drive_, loaded));
    co_await list;
  } catch (const kessa::Cancelled&) {
    // A cancelled load leaves the earlier list and issue as they were.
    co_return;
  } catch (const std::exception& failure) {
    failed = failureText(failure);
  }
  // A failed load may have filled part of the list, which must not be shown as whole.
  if (failed) loaded.clear();
  files_ = std::move(loaded);
  issue_ = std::move(failed);
  changed();
}

std::string RecoverableFilesPresenter::label() const {
  return "Save individual files (" + std::to_string(files_.size()) + ")";
}

bool RecoverableFilesPresenter::canSave() const { return model_.surfaces.slotFree.get(); }

void RecoverableFilesPresenter::save(const kessa::FileEntry& file) {
  if (!canSave()) return;
  model_.download(file, FileExportSource::savedLocal, SuggestedName::of(file.path));
}

}  // namespace varnex
