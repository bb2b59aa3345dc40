/*
 * Builds the saved-changes, history and offline-files states by writing sample values into the
 * model, making a presenter over them and returning the view that owns it. The functions in the
 * list run later and share one model, so they set the fields they need just before making their
 * view. Saved changes and history also wait on Qt's loop, the first until its notice stands, the
 * second until its reads are done. History may leave a client in the model, which the
 * offline-files state after it takes out again.
 */
#include "VarnexKessa/screenshots/PanelShots.h"

#include <memory>
#include <string>

#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/view/HistoryView.h"
#include "VarnexKessa/panels/view/OfflineFilesView.h"
#include "VarnexKessa/panels/view/SavedChangesView.h"
#include "VarnexKessa/screenshots/Pictures.h"

namespace varnex {
namespace {

const std::string kWork(32, 'a');
const std::string kPhotos(32, 'b');
// 2026-12-17 18:33 UTC, and earlier times counted back from it.
constexpr double kEvening = 1797532380;

// Every entry starts with the same drive and inode, so entries with different heads are states of
// one file. copy() overwrites the inode with the path, since its entries are different files.
kessa::FileEntry file(const std::string& path, const std::string& head, std::int64_t size,
                      double modified) {
  kessa::FileEntry entry;
  entry.drive = kWork;
  entry.path = path;
  entry.inode = "inode-roadmap";
  entry.kind = "file";
  entry.head = head;
  entry.size = size;
  entry.modified = modified;
  return entry;
}

// The histories of one file: three changes saved here over four uploaded versions.
class PosedHistory final : public HistorySource {
 public:
  PosedHistory() {
    const kessa::FileEntry uploaded = file("/Plans/Roadmap.txt", "v4", 18'400, kEvening - 7200);
    local_.uploaded = uploaded;
    local_.hasPendingChanges = true;
    const char* operations[] = {kessa::LocalFileVersion::kContentChanged,
                                kessa::LocalFileVersion::kResized,
                                kessa::LocalFileVersion::kContentChanged};
    // Newest first: change 0 makes local:3 with 21,000 bytes at kEvening, change 1 makes local:2
    // with 20,100 bytes ten minutes earlier, change 2 makes local:1 with 19,200 bytes. The front
    // is therefore the current entry, and the history state passes the same head, size and time to
    // its presenter.
    for (int change = 0; change < 3; ++change) {
      local_.changes.push_back(
          kessa::LocalFileVersion{file("/Plans/Roadmap.txt", "local:" + std::to_string(3 - change),
                                       21'000 - change * 900, kEvening - change * 600),
                                  operations[change]});
    }
    local_.current = local_.changes.front().entry;
    std::vector<kessa::FileVersion> versions;
    // Also newest first, one day (86,400 s) apart. Version 4 comes to 14,000 + 4,400 = 18,400
    // bytes at kEvening - 7200, the same as `uploaded`, so the two must change together; version 1
    // has 15,100 bytes and is three days older.
    for (int version = 4; version >= 1; --version) {
      versions.push_back({"v" + std::to_string(version), 14'000 + version * 1'100,
                          kEvening - 7200 - (4 - version) * 86'400, "write"});
    }
    uploaded_.emplace_back(uploaded, versions, std::nullopt);
  }

  MainTask fileHistory(kessa::FileEntry, std::optional<std::string>,
                       kessa::LocalFileHistory& result) override {
    result = local_;
    co_return;
  }
  MainTask uploadedFileHistories(kessa::LocalFileHistory,
                                 std::vector<kessa::UploadedFileHistory>& result) override {
    result = uploaded_;
    co_return;
  }

 private:
  kessa::LocalFileHistory local_;
  std::vector<kessa::UploadedFileHistory> uploaded_;
};

// A chooser that is never shown here.
class NoChooser final : public FileChooser {
 public:
  void chooseImport(Done done) override { done(std::nullopt); }
  void chooseDirectory(DirectoryRequest, DirectoryDone done) override { done(std::nullopt); }
};

// The id is random on each call, so whoever needs it must read it back from the model, as the
// saved-changes state does. Only a blocked change carries an error code.
kessa::JournalInspection::Change change(const std::string& path, const char* operation,
                                        bool blocked) {
  return {.id = kessa::Uuid::random(),
          .path = path,
          .operation = operation,
          .blocked = blocked,
          .errorCode = blocked ? std::optional<std::int64_t>(409) : std::nullopt,
          .retryAt = 0};
}

// The counts are written by hand and must agree with the list: pending 3 for its three changes,
// blocked 1 for the one made with `true`. That one stands first because the saved-changes state
// calls keepBoth on changes[0] of the first drive. Photos shows the other case, with nothing
// pending.
void poseSavedChanges(KessaModel& model) {
  model.catalog.drives.set({{kWork, "Work", 1 << 30, 120}, {kPhotos, "Photos", 3 << 30, 860}});
  kessa::JournalInspection blocked{
      .pending = 3,
      .blocked = 1,
      .payloadBytes = 48'200,
      .namespaceGeneration = 7,
      .changes = {change("/Plans/Roadmap.txt", "Save", true),
                  change("/Plans/Budget 2027.xlsx", "Save", false),
                  change("/Plans/Old notes", "Move or rename", false)}};
  kessa::JournalInspection uploaded{
      .pending = 0, .blocked = 0, .payloadBytes = 0, .namespaceGeneration = 3, .changes = {}};
  model.saved.savedChanges.set({{kWork, "/tmp/Work/write-journal", blocked, std::nullopt},
                                {kPhotos, "/tmp/Photos/write-journal", uploaded, std::nullopt}});
}

// A total is set only together with a file count: the trip folder, with a count of 1, gets
// 84,000,000 bytes, while the two plain files get none.
kessa::OfflineCopy copy(const std::string& path, const char* kind, std::int64_t size,
                        std::optional<std::int64_t> files, std::optional<std::int64_t> previous) {
  kessa::OfflineCopy made;
  made.entry = file(path, "v1", size, kEvening);
  made.entry.inode = path;
  made.entry.kind = kind;
  made.savedAt = kessa::Date::fromUnixSeconds(kEvening - 3600);
  made.fileCount = files;
  made.totalBytes = files ? std::optional<std::int64_t>(size) : std::nullopt;
  made.previousBytes = previous;
  return made;
}

}  // namespace

std::vector<ScreenshotState> panelShots(KessaModel& model, MainExecutor& executor,
                                        kessa::TaskGroup& workers, Desktop& desktop) {
  static NoChooser chooser;
  // The client the history state lent the model, taken back by the next state.
  auto lent = std::make_shared<bool>(false);
  // The states run after this function has returned. So `chooser` is static and `lent` is captured
  // by copy, while the other captures refer to objects of the caller.
  return {
      {"saved-changes",
       [&] {
         poseSavedChanges(model);
         auto presenter =
             std::make_unique<SavedChangesPresenter>(model, executor, workers, chooser, desktop);
         SavedChangesPresenter& sheet = *presenter;
         auto view = std::make_unique<SavedChangesView>(std::move(presenter), [] {});
         // While the model is busy keep-both is refused at once, signed in or not: its sentence
         // becomes the notice.
         const bool busy = model.surfaces.busy.get();
         model.surfaces.busy.set(true);
         sheet.keepBoth(kWork, model.saved.savedChanges.get()[0].inspection->changes[0].id);
         settleEvents([&] { return sheet.state().notice.has_value(); });
         // Put back only once the notice has come or the wait ran out, so that the refusal happens
         // while the model is busy and later states find the flag as it was.
         model.surfaces.busy.set(busy);
         return std::unique_ptr<QWidget>(std::move(view));
       }},
      {"history",
       [&, lent] {
         // A client that is never asked: the posed source answers every read.
         if (!model.session.client.get()) {
           *lent = true;
           model.session.client.set(std::make_shared<kessa::KessaClient>(
               "http://127.0.0.1:9", "T", std::nullopt, std::nullopt, std::nullopt));
         }
         auto source = std::make_shared<PosedHistory>();
         auto presenter = std::make_unique<HistoryPresenter>(
             model, executor, workers, file("/Plans/Roadmap.txt", "local:3", 21'000, kEvening),
             source.get());
         HistoryPresenter& sheet = *presenter;
         auto view = std::make_unique<HistoryView>(std::move(presenter));
         // The presenter is given a bare pointer. The copy of `source` held by this connection
         // keeps it alive until the view's QObject base is destroyed, which is after the view's
         // own members.
         QObject::connect(view.get(), &QObject::destroyed, [source] {});
         sheet.shown();
         settleEvents([&] { return !sheet.state().loading && sheet.runningForTesting() == 0; });
         return std::unique_ptr<QWidget>(std::move(view));
       }},
      {"offline-files",
       [&, lent] {
         // Clears the client only if the history state put it there; one the model had before
         // stays. The exchange resets the flag, so a second run clears nothing.
         if (std::exchange(*lent, false)) model.session.client.set(nullptr);
         model.transfers.offlineUpdateIssue.set(
             "Offline updates need attention. Previous copies were kept. Trip photos: The "
             "connection timed out.");
         std::map<std::string, kessa::OfflineCopy> copies;
         for (const kessa::OfflineCopy& kept :
              {copy("/Plans/Roadmap.txt", "file", 21'000, std::nullopt, std::nullopt),
               copy("/Photos/Trip photos", "directory", 84'000'000, 1, std::nullopt),
               copy("/Plans/Budget 2027.xlsx", "file", 1'250'000, std::nullopt, 5)}) {
           copies.emplace(kept.id(), kept);
         }
         model.transfers.offlineCopies.set(copies);
         return std::unique_ptr<QWidget>(std::make_unique<OfflineFilesView>(
             std::make_unique<OfflineFilesPresenter>(model, executor, workers), [] {}));
       }},
      {"offline-files-empty",
       [&] {
         model.transfers.offlineUpdateIssue.set(std::nullopt);
         model.transfers.offlineCopies.set({});
         return std::unique_ptr<QWidget>(std::make_unique<OfflineFilesView>(
             std::make_unique<OfflineFilesPresenter>(model, executor, workers), [] {}));
       }},
  };
}

}  // namespace varnex
