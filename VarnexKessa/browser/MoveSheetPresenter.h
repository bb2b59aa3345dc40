// The move sheet's logic: browses the entry's drive one folder at a time from the root, listing
// only subfolders (no dot names, never the entry itself) in the browser's name order, and hands
// the folder on show to the move action. The listing is one task keyed by (path, retry id): a
// change of either cancels the run in progress and starts another, and a reply for a folder no
// longer on show is dropped whole. While the move runs nothing can change the folder, list again
// or close the sheet. Main thread only; the model, the executor and the group must outlive it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/model/KessaModel.h"
#include "platform/Uuid.h"

namespace varnex {

class MoveSheetPresenter {
 public:
  static constexpr const char* kNoSubfolders = "No subfolders";
  static constexpr const char* kMoveHere = "Move here";
  static constexpr const char* kMoving = "Moving\u2026";
  static constexpr const char* kRetry = "Retry";
  static constexpr const char* kCancel = "Cancel";
  static constexpr const char* kParentFolder = "Parent folder";
  static constexpr const char* kNoDrive = "Kessa";

  // Moves the entry into the folder given ("/" the root); throws to report a failure.
  using Move = std::function<MainTask(std::string folder)>;

  MoveSheetPresenter(KessaModel& model, kessa::FileEntry entry, Move move, MainExecutor& executor,
                     kessa::TaskGroup& workers);

  const kessa::FileEntry& entry() const { return entry_; }
  // "Move “name”".
  std::string title() const;
  // The drive's name ("Kessa" when the drive is unknown), then each folder of the path on show
  // after " › ".
  std::string location() const;

  Observed<std::string> path{"/"};
  Observed<std::vector<kessa::FileEntry>> folders;
  Observed<bool> loading{true};
  Observed<bool> working{false};
  Observed<std::optional<std::string>> error;
  Observed<kessa::Uuid> retryID{kessa::Uuid::random()};
  Observed<bool> closed{false};

  bool canGoUp() const { return path.get() != "/" && !working.get(); }
  bool canOpenFolders() const { return !working.get(); }
  bool canRetry() const { return !working.get(); }
  bool canCancel() const { return !working.get(); }
  bool canMove() const;
  bool showsNoSubfolders() const { return folders.get().empty() && !loading.get() && !error.get(); }
  const char* moveLabel() const { return working.get() ? kMoving : kMoveHere; }

  // Lists the folder on show: called once when the sheet is shown; later listings follow the key.
  void shown();
  void goUp();
  void openFolder(const kessa::FileEntry& folder);
  void retry();
  void cancel();
  // "Move here" or Return: nothing unless canMove().
  void moveHere();

 private:
  void list();
  MainTask listing(std::string requested);

  KessaModel& model_;
  const kessa::FileEntry entry_;
  const Move move_;
  MainExecutor& executor_;
  kessa::TaskGroup& workers_;
  bool shown_ = false;
  std::vector<Subscription> keys_;
  std::optional<MainTask> moveTask_;
  // Last: destroyed first, so no run resumes into the fields above.
  std::optional<MainTask> listing_;
};

}  // namespace varnex
