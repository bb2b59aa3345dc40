// The presenter of one drive's recoverable-files section in the saved-changes sheet: every file
// whose saved content still waits in the drive's journal (deleted ones too), loaded again
// whenever the namespace generation of the drive's inspection changes (and only then), and a
// save of any of them as an ordinary file through the model's download. Nothing here draws.
// Main thread only; the model, the executor and the group must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class RecoverableFilesPresenter {
 public:
  static constexpr const char* kExplanation =
      "Save a regular file you can open anywhere. Files deleted locally are included while their "
      "changes await upload. Missing cloud content needs a connection.";

  RecoverableFilesPresenter(KessaModel& model, MainExecutor& executor, kessa::TaskGroup& workers,
                            std::string drive);
  RecoverableFilesPresenter(const RecoverableFilesPresenter&) = delete;
  RecoverableFilesPresenter& operator=(const RecoverableFilesPresenter&) = delete;

  // Replaced whole by each load: on success the model's list and no issue; on failure an empty
  // list and the failure's text.
  const std::vector<kessa::FileEntry>& files() const { return files_; }
  const std::optional<std::string>& issue() const { return issue_; }
  bool expanded = false;

  // Called after every change the section shows.
  std::function<void()> onChange;

  // The section is shown: the first load. Later loads follow the generation by themselves.
  void shown();
  // "Save individual files (N)".
  std::string label() const;
  // False while a download is chosen or runs, or the model is busy.
  bool canSave() const;
  // "Save file…": the model's download of the saved local content, under the file's name.
  void save(const kessa::FileEntry& file);

  // Loads started so far.
  int loadsForTesting() const { return loads_; }
  bool loadingForTesting() const { return load_ && !load_->done(); }

 private:
  std::optional<std::int64_t> generation() const;
  // Cancels the load under way and starts another for the current key.
  void reload();
  MainTask loadTask();
  void changed() const {
    if (onChange) onChange();
  }

  KessaModel& model_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  const std::string drive_;
  std::vector<kessa::FileEntry> files_;
  std::optional<std::string> issue_;
  std::optional<std::int64_t> key_;
  bool started_ = false;
  int loads_ = 0;
  std::vector<Subscription> observers_;
  // Last: destroyed first, so no task resumes into the fields above.
  std::optional<MainTask> load_;
};

}  // namespace varnex
