// The logic of the browser's sheets over the real model and the service double: the move sheet's
// folder list (its filter and order, its failures, late replies), the name sheet's save, and which
// sheet or alert the presenter puts up.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"
#include "VarnexKessa/browser/MoveSheetPresenter.h"
#include "VarnexKessa/browser/NameSheetPresenter.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/service/FaultGate.h"

namespace varnex {
namespace {

using kessa::FileEntry;
using kessa::KessaFailure;
using kessa::testing::Fault;
using kessa::testing::FaultGate;
using kessa::testing::FaultPlan;

// Runs the presenters behind the sheets without any view: a test calls what a button would, then
// runs the loop until loading, working or closed changes. The move sheet and the name sheet hand
// their result to a callback, which the tests replace to record it or to fail.
// BrowserSheetsPresenter instead derives the sheet on show from the browser's and the model's
// state, and closing a sheet through it clears that state. The drive stays unmounted so that
// listings are service calls, which can be made to fail or be held. Entries that need not exist at
// the service are built by hand.
FileEntry entryOf(const std::string& drive, const std::string& path) {
  FileEntry entry;
  entry.drive = drive;
  entry.path = path;
  return entry;
}

// Keeps the order of the entries, so comparing the names also checks the sorting.
std::vector<std::string> namesOf(const std::vector<FileEntry>& entries) {
  std::vector<std::string> names;
  for (const FileEntry& entry : entries) names.push_back(entry.name());
  return names;
}

// The drive is not mounted: the sheets list through the service.
class BrowserSheetsTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // As in any derived SetUp(), the base's skip has to be asked for, or open() would run on a
    // fixture that was not set up.
    if (IsSkipped()) return;
    open(false);
  }
  // Returns the sheet with its first listing still under way, so callers wait with listed() before
  // they read the folders.
  std::unique_ptr<MoveSheetPresenter> moveSheet(const std::string& path,
                                                MoveSheetPresenter::Move move = {}) {
    // A plain lambda that calls a member coroutine: the coroutine's frame keeps its own `folder`
    // and `this`, so it does not depend on the lambda staying alive.
    if (!move) move = [this](std::string folder) { return recordMove(std::move(folder)); };
    auto sheet = std::make_unique<MoveSheetPresenter>(*model_, entryAt(drive_, path),
                                                      std::move(move), executor_, *workers_);
    sheet->shown();
    return sheet;
  }
  MainTask recordMove(std::string folder) {
    moves_.push_back(std::move(folder));
    co_return;
  }
  // True once the listing ended, whether well or badly; callers look at `error` to tell which.
  bool listed(const MoveSheetPresenter& sheet) {
    return runUntil([&] { return !sheet.loading.get(); });
  }

  std::vector<std::string> moves_;
};

TEST_F(BrowserSheetsTest, TheMoveSheetListsOnlyOtherVisibleFoldersInNameOrder) {
  for (const char* folder : {"/Folder 10", "/Beta", "/.hidden", "/Folder 2", "/alpha", "/Moved"}) {
    service_->model().addFolder(drive_, folder);
  }
  service_->model().addFile(drive_, "/file.txt", kessa::bytesOf("x"));
  service_->model().addFolder(drive_, "/Moved/Inner");
  auto sheet = moveSheet("/Moved");
  EXPECT_TRUE(sheet->loading.get());
  EXPECT_FALSE(sheet->showsNoSubfolders()) << "not while listing";
  ASSERT_TRUE(listed(*sheet));
  // Case is ignored and digits compare as numbers, so "alpha" precedes "Beta" and 2 precedes 10.
  // The file, the hidden folder and the moved folder itself are left out.
  EXPECT_EQ(namesOf(sheet->folders.get()),
            (std::vector<std::string>{"alpha", "Beta", "Folder 2", "Folder 10"}));
  EXPECT_EQ(sheet->title(), "Move \u201CMoved\u201D");
  EXPECT_EQ(sheet->location(), driveNames_.at(drive_));
  EXPECT_FALSE(sheet->canMove()) << "the entry's own parent";
  EXPECT_FALSE(sheet->canGoUp());

  sheet->openFolder(sheet->folders.get()[0]);
  ASSERT_TRUE(listed(*sheet));
  EXPECT_EQ(sheet->location(), driveNames_.at(drive_) + " \u203A alpha");
  EXPECT_TRUE(sheet->showsNoSubfolders());
  ASSERT_TRUE(sheet->canMove());
  // The checks that follow run before the loop does, so they see the sheet while the move is still
  // under way, with its buttons off.
  sheet->moveHere();
  EXPECT_EQ(sheet->moveLabel(), std::string(MoveSheetPresenter::kMoving));
  EXPECT_FALSE(sheet->canGoUp() || sheet->canRetry() || sheet->canCancel() || sheet->canMove());
  ASSERT_TRUE(runUntil([&] { return sheet->closed.get(); }));
  EXPECT_EQ(moves_, std::vector<std::string>{"/alpha"});
}

TEST_F(BrowserSheetsTest, AFailedListingShowsItsErrorUntilRetryListsAgain) {
  service_->model().addFolder(drive_, "/Docs");
  // Injected before the sheet exists, so that it meets the first listing; it is spent there, and
  // the retry gets a real answer.
  service_->inject(FaultPlan::procedure("list"), Fault::error(500, "The list broke."));
  auto sheet = moveSheet("/Docs");
  ASSERT_TRUE(listed(*sheet));
  ASSERT_TRUE(sheet->error.get());
  // The list is empty here too, but after a failure that must not read as "no subfolders".
  EXPECT_FALSE(sheet->showsNoSubfolders());
  EXPECT_FALSE(sheet->canMove());
  sheet->retry();
  EXPECT_EQ(sheet->error.get(), std::nullopt) << "cleared as the listing starts";
  ASSERT_TRUE(listed(*sheet));
  EXPECT_EQ(sheet->error.get(), std::nullopt);
  // The drive's only folder is the one being moved, so a good listing comes out empty.
  EXPECT_EQ(namesOf(sheet->folders.get()), std::vector<std::string>{});
  EXPECT_TRUE(sheet->showsNoSubfolders());
}

TEST_F(BrowserSheetsTest, AFailedMoveKeepsTheSheetOpenUntilANewListing) {
  service_->model().addFolder(drive_, "/Docs");
  service_->model().addFolder(drive_, "/Target");
  // The co_return is never reached, but it makes the lambda a coroutine. Without it the exception
  // would leave the call itself and not arrive through the task.
  auto sheet = moveSheet("/Docs", [](std::string) -> MainTask {
    throw KessaFailure(400, "No.");
    co_return;
  });
  ASSERT_TRUE(listed(*sheet));
  ASSERT_EQ(namesOf(sheet->folders.get()), std::vector<std::string>{"Target"});
  sheet->openFolder(sheet->folders.get()[0]);
  ASSERT_TRUE(listed(*sheet));
  sheet->moveHere();
  // Waits on `working`, since `closed` never turns true after a failure.
  ASSERT_TRUE(runUntil([&] { return !sheet->working.get(); }));
  EXPECT_EQ(sheet->error.get(), "No.");
  EXPECT_FALSE(sheet->closed.get());
  EXPECT_EQ(sheet->path.get(), "/Target");
  // /Target is a valid place, so it is the error that blocks the move; the new listing clears it
  // and the move is offered again.
  EXPECT_FALSE(sheet->canMove());
  sheet->retry();
  ASSERT_TRUE(listed(*sheet));
  EXPECT_TRUE(sheet->canMove());
}

TEST_F(BrowserSheetsTest, AReplyForAFolderLeftBehindIsDropped) {
  service_->model().addFolder(drive_, "/A");
  service_->model().addFolder(drive_, "/A/Inside");
  service_->model().addFolder(drive_, "/Other");
  service_->model().addFile(drive_, "/file.txt", kessa::bytesOf("x"));
  auto sheet = moveSheet("/file.txt");
  ASSERT_TRUE(listed(*sheet));
  const FileEntry a = sheet->folders.get()[0];
  ASSERT_EQ(a.name(), "A");

  const auto gate = std::make_shared<FaultGate>();
  // Holds the next listing, which is the one openFolder() asks for.
  service_->inject(FaultPlan::procedure("list"), Fault::heldAt(gate));
  sheet->openFolder(a);
  // Waits until the held call has arrived. Going up sooner could let the parent's listing run into
  // the gate instead.
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }));
  sheet->goUp();
  // The newer listing ends while the older one is still held, so the replies come back in the
  // opposite order to the requests.
  ASSERT_TRUE(listed(*sheet));
  EXPECT_EQ(namesOf(sheet->folders.get()), (std::vector<std::string>{"A", "Other"}));
  gate->open();
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 0; }));
  // A listing made after the held reply went out ends after it came back.
  sheet->retry();
  ASSERT_TRUE(listed(*sheet));
  EXPECT_EQ(sheet->path.get(), "/");
  // Had the late reply been taken, the list would hold "Inside".
  EXPECT_EQ(namesOf(sheet->folders.get()), (std::vector<std::string>{"A", "Other"}));
  EXPECT_FALSE(sheet->loading.get());
}

TEST_F(BrowserSheetsTest, TheNameSheetSavesOnlyANameAndStaysOpenOnAFailure) {
  std::vector<std::string> saved;
  bool fail = true;
  // `fail` is captured by reference, so the test can let later saves succeed without building a
  // new sheet.
  const auto save = [&](std::string text) -> MainTask {
    saved.push_back(text);
    if (fail) throw KessaFailure(400, BrowserEdits::kBadName);
    co_return;
  };
  NameSheetPresenter folder(BrowserEdit::folder(), save, executor_, *workers_);
  EXPECT_EQ(folder.title(), std::string("New folder"));
  EXPECT_EQ(folder.name.get(), "");
  for (const char* blank : {"", "   ", "\n"}) {
    folder.name.set(blank);
    EXPECT_FALSE(folder.canSave());
    // Calls save() although canSave() is false, as the Return key can. That nothing came of it
    // shows further down, where `saved` holds a single text.
    folder.save();  // Return does nothing then
  }
  folder.name.set("  a/b ");
  folder.save();
  EXPECT_TRUE(folder.working.get());
  EXPECT_EQ(folder.saveLabel(), std::string(NameSheetPresenter::kSaving));
  EXPECT_FALSE(folder.canSave());
  ASSERT_TRUE(runUntil([&] { return !folder.working.get(); }));
  // The sheet passes the spaces on; trimming and checking the name are left to whoever receives
  // it.
  EXPECT_EQ(saved, std::vector<std::string>{"  a/b "}) << "as typed";
  EXPECT_EQ(folder.error.get(), std::string(BrowserEdits::kBadName));
  EXPECT_FALSE(folder.closed.get());

  fail = false;
  folder.name.set("ok");
  folder.save();
  ASSERT_TRUE(runUntil([&] { return folder.closed.get(); }));

  const FileEntry entry = entryOf(drive_, "/Docs/report.txt");
  // A rename starts from the last part of the entry's path, a new folder from an empty name.
  NameSheetPresenter rename(BrowserEdit::rename(entry), save, executor_, *workers_);
  EXPECT_EQ(rename.title(), std::string("Rename"));
  EXPECT_EQ(rename.name.get(), "report.txt");
  EXPECT_EQ(NameSheetPresenter(BrowserEdit::location(), save, executor_, *workers_).title(),
            std::string("New location"));
}

TEST_F(BrowserSheetsTest, ThePresenterShowsOneSheetPerEditAndHoldsSavedChangesBehindSettings) {
  BrowserEdits edits(*browser_, *model_, files_);
  BrowserSheetsPresenter sheets(*browser_, edits, *model_, executor_, *workers_);
  using Sheet = BrowserSheetsPresenter::Sheet;
  EXPECT_EQ(sheets.sheet(), Sheet::none);

  browser_->state.editor.set(BrowserEdit::folder());
  NameSheetPresenter* first = sheets.nameSheet();
  ASSERT_NE(first, nullptr);
  first->name.set("typed");
  // Sets an edit equal to the one already there. It still counts as a new opening, so "typed" must
  // be gone, and the sheet is fetched again instead of through `first`.
  browser_->state.editor.set(BrowserEdit::folder());
  ASSERT_NE(sheets.nameSheet(), nullptr);
  EXPECT_EQ(sheets.nameSheet()->name.get(), "") << "a fresh sheet for the new opening";
  browser_->state.editor.set(BrowserEdit::move(entryOf(drive_, "/a")));
  EXPECT_EQ(sheets.nameSheet(), nullptr);
  ASSERT_NE(sheets.moveSheet(), nullptr);
  EXPECT_EQ(sheets.sheet(), Sheet::editor);
  // Closing clears the browser's editor state, and the presenter's move sheet goes with it.
  sheets.closeSheet(Sheet::editor);
  EXPECT_EQ(browser_->state.editor.get(), std::nullopt);
  EXPECT_EQ(sheets.moveSheet(), nullptr);

  // Closing the history lists the folder on show again.
  browser_->state.history.set(entryOf(drive_, "/a.txt"));
  EXPECT_EQ(sheets.sheet(), Sheet::history);
  int listings = 0;
  // Subscribed just before the close, so earlier listings are not counted.
  Subscription listed = browser_->state.generation.subscribe([&](auto&) { ++listings; });
  sheets.closeSheet(Sheet::history);
  EXPECT_EQ(browser_->state.history.get(), std::nullopt);
  ASSERT_TRUE(settle());
  EXPECT_GE(listings, 1);

  // Both flags are up at once. Settings wins, and the saved changes keep their flag and come up
  // when it closes.
  model_->surfaces.showSettings.set(true);
  model_->surfaces.showSavedChanges.set(true);
  EXPECT_EQ(sheets.sheet(), Sheet::settings);
  sheets.closeSheet(Sheet::settings);
  EXPECT_FALSE(model_->surfaces.showSettings.get());
  EXPECT_EQ(sheets.sheet(), Sheet::savedChanges);
  sheets.closeSheet(Sheet::savedChanges);
  EXPECT_FALSE(model_->surfaces.showSavedChanges.get());
  EXPECT_EQ(sheets.sheet(), Sheet::none);
}

TEST_F(BrowserSheetsTest, TheErrorAlertShowsOnlyOnTheWorkspace) {
  BrowserEdits edits(*browser_, *model_, files_);
  BrowserSheetsPresenter sheets(*browser_, edits, *model_, executor_, *workers_);
  int changes = 0;
  // Counts the notices a view would redraw on; the total is only checked for a minimum, since one
  // step may send several.
  sheets.changed = [&] { ++changes; };
  model_->surfaces.activeSurface.set(AppSurface::search);
  model_->surfaces.error.set("It broke.");
  EXPECT_FALSE(sheets.showsErrorAlert());
  // On another surface the alert is not showing, so dismissing it must leave the error alone.
  sheets.dismissError();
  EXPECT_EQ(model_->surfaces.error.get(), "It broke.") << "the search panel's to clear";
  model_->surfaces.activeSurface.set(AppSurface::workspace);
  EXPECT_TRUE(sheets.showsErrorAlert());
  EXPECT_EQ(sheets.errorMessage(), "It broke.");
  sheets.dismissError();
  EXPECT_FALSE(sheets.showsErrorAlert());
  EXPECT_GE(changes, 3);

  // The page's own error line saying the same: no alert repeats it, then or once the line clears.
  browser_->state.error.set("Could not mount.");
  model_->surfaces.error.set("Could not mount.");
  EXPECT_FALSE(sheets.showsErrorAlert());
  // The model's error is still set, but its words were already shown on the page, so clearing the
  // line must not bring them back as an alert.
  browser_->state.error.set(std::nullopt);
  EXPECT_FALSE(sheets.showsErrorAlert());
  model_->surfaces.error.set("Another failure.");
  EXPECT_TRUE(sheets.showsErrorAlert()) << "words the page does not show";
  sheets.dismissError();
  // Nor what the connection sheet says in its own line, then or once it closes.
  model_->surfaces.showConnection.set(true);
  model_->surfaces.error.set("The key was refused.");
  EXPECT_FALSE(sheets.showsErrorAlert());
  // The same rule for the sheet: the refusal was read there, so closing it raises no alert
  // although the error is still set.
  model_->surfaces.showConnection.set(false);
  EXPECT_FALSE(sheets.showsErrorAlert());
  sheets.dismissError();

  // "Rename location" hands the typed name to the model and closes at once.
  browser_->state.renamingDrive.set(model_->catalog.drives.get()[0]);
  EXPECT_TRUE(sheets.showsRenameLocation());
  // The sheet closes without waiting for the service. The new name reaches the catalog later,
  // trimmed from "  Renamed " to "Renamed", so the test runs the loop for it.
  sheets.renameLocation("  Renamed ");
  EXPECT_FALSE(sheets.showsRenameLocation());
  ASSERT_TRUE(runUntil([&] { return model_->catalog.drives.get()[0].name == "Renamed"; }));
}

}  // namespace
}  // namespace varnex
