// The browser's edits over the real model, the service double and a local folder standing in for
// the drive's mount: renames and moves that never replace, new folders, the checks of names and
// folder paths, the drive's answers in words, a new location at the double, and an edit whose
// drive is no longer on show.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "VarnexKessa/browser/BrowserEdits.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::FileEntry;
using kessa::testing::FaultInjectingFileSystem;
using kessa::testing::readFile;
using Call = FaultInjectingFileSystem::Call;

// Runs BrowserEdits over a mounted drive and checks the text of a failure, the files left on disk
// and the file calls made. SetUp() connects and mounts before it builds edits_, and each test adds
// its items first and then calls showRoot(), so that the listing holds them. Edits go through
// apply(), which turns a thrown failure into its text and a success into nullopt. files_ counts
// the calls and can be armed to fail one, while listed_ counts changes of the browser's
// generation. The files themselves lie under root_, so a test can read what an edit did without
// asking the browser.
class BrowserEditsTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // A skip in the base SetUp() only returns from that function, so it is asked for here; going
    // on would open a browser over a fixture that was not set up.
    if (IsSkipped()) return;
    open();
    mountFirstDrive();
    edits_ = std::make_unique<BrowserEdits>(*browser_, *model_, files_);
    // Tests compare listed_ with a value taken just before the edit, so listings from the setup or
    // showRoot() don't count.
    listings_ = browser_->state.generation.subscribe([this](auto&) { ++listed_; });
  }
  // The subscription goes first, so nothing more is counted, then edits_, while the browser, model
  // and file system it was built over are still alive.
  void TearDown() override {
    listings_ = {};
    edits_.reset();
  }
  void addFile(const std::string& path, const std::string& text) {
    addMountedFile(drive_, path, text);
  }
  // Makes the folder at the double and in the mount, since entryAt() reads the one and the file
  // calls act on the other. The leading slash must go: root_ / "/Docs" would be "/Docs" itself,
  // outside the mount, because an absolute right side replaces the left.
  void addFolder(const std::string& path) {
    service_->model().addFolder(drive_, path);
    fs::create_directories(root_ / path.substr(1));
  }
  // The failure's text of applying `edit` with `text`; none when it succeeded.
  std::optional<std::string> apply(const BrowserEdit& edit, const std::string& text) {
    try {
      finish(edits_->apply(edit, text));
    } catch (...) {
      // The text comes from the browser's own wording of the exception, so the tests compare whole
      // sentences and not exception types.
      return DriveBrowser::description(std::current_exception());
    }
    return std::nullopt;
  }
  // A drive with no entry in the map yet counts as 0, so "before + 1" holds for its first change
  // too.
  std::int64_t revision() const {
    const auto& revisions = model_->catalog.contentRevision.get();
    return revisions.contains(drive_) ? revisions.at(drive_) : 0;
  }
  // Counts only calls made through files_. The fixture writes its files with std::ofstream and
  // std::filesystem, so preparing a test adds nothing here.
  std::int64_t fileCalls() const {
    return files_.calls(Call::rename) + files_.calls(Call::mkdir) + files_.calls(Call::unlink);
  }

  std::unique_ptr<BrowserEdits> edits_;
  int listed_ = 0;
  Subscription listings_;
};

TEST_F(BrowserEditsTest, ARenameToTheSameNameRunsNoFileOperationYetTellsAndLists) {
  addFile("/a.txt", "aaa");
  showRoot();
  // The second text is trimmed to "a.txt" before it is compared, so both passes are the same
  // rename.
  for (const char* same : {"a.txt", "  a.txt \n"}) {
    SCOPED_TRACE(same);
    const std::int64_t before = revision();
    const int listedBefore = listed_;
    EXPECT_EQ(apply(BrowserEdit::rename(entryAt(drive_, "/a.txt")), same), std::nullopt);
    // The count is never reset, so this covers both passes.
    EXPECT_EQ(files_.calls(Call::rename), 0);
    EXPECT_EQ(revision(), before + 1);
    EXPECT_GT(listed_, listedBefore) << "listed again";
  }
}

TEST_F(BrowserEditsTest, RenamesAndMovesNeverReplace) {
  addFile("/a.txt", "aaa");
  addFile("/b.txt", "bbb");
  addFolder("/Docs");
  addFile("/Docs/a.txt", "docs");
  showRoot();
  // One entry serves the two refused edits and the first rename; after that it names a path that
  // is gone, which is why the last move uses /b.txt.
  const FileEntry a = entryAt(drive_, "/a.txt");

  // The clash in the folder on show is known before the drive is asked; the one in another
  // folder is the drive's answer.
  EXPECT_EQ(apply(BrowserEdit::rename(a), "b.txt"), BrowserEdits::taken("b.txt", false));
  EXPECT_EQ(files_.calls(Call::rename), 0);
  // The second argument of taken() is true when the clash lies in the folder moved to, and false
  // when it lies in the folder on show.
  EXPECT_EQ(apply(BrowserEdit::move(a), "/Docs"), BrowserEdits::taken("a.txt", true));
  EXPECT_EQ(readFile(root_ / "a.txt"), "aaa");
  EXPECT_EQ(readFile(root_ / "b.txt"), "bbb");
  EXPECT_EQ(readFile(root_ / "Docs" / "a.txt"), "docs");

  // A free name goes; so does a move to a free place, keeping the name.
  EXPECT_EQ(apply(BrowserEdit::rename(a), " c.txt "), std::nullopt);
  EXPECT_EQ(readFile(root_ / "c.txt"), "aaa");
  // The trailing slash is accepted: "/Docs/" puts the file at Docs/b.txt.
  EXPECT_EQ(apply(BrowserEdit::move(entryAt(drive_, "/b.txt")), "/Docs/"), std::nullopt);
  EXPECT_EQ(readFile(root_ / "Docs" / "b.txt"), "bbb");
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
}

TEST_F(BrowserEditsTest, AFolderIsNeverMovedIntoItself) {
  addFolder("/a");
  addFolder("/a/b");
  addFile("/a/b/keep.txt", "k");
  showRoot();
  const int listedBefore = listed_;
  // Covers a folder below the one moved and the folder itself; neither may get as far as a rename.
  for (const char* inside : {"/a/b", "/a"}) {
    SCOPED_TRACE(inside);
    EXPECT_EQ(apply(BrowserEdit::move(entryAt(drive_, "/a")), inside), BrowserEdits::kIntoItself);
  }
  EXPECT_EQ(fileCalls(), 0);
  EXPECT_EQ(listed_, listedBefore);
  EXPECT_EQ(readFile(root_ / "a" / "b" / "keep.txt"), "k");
}

TEST_F(BrowserEditsTest, ANewFolderIsMadeInTheFolderOnShowAndNeverOverAnItem) {
  addFolder("/Projects");
  showRoot();
  EXPECT_EQ(apply(BrowserEdit::folder(), "Top"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(root_ / "Top"));

  // BrowserEdit::folder() carries no path, so the place comes from the browser. Once /Projects is
  // open, "Inner" must land there and not in the root.
  browser_->open(entryAt(drive_, "/Projects"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(apply(BrowserEdit::folder(), "Inner"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(root_ / "Projects" / "Inner"));
  EXPECT_FALSE(fs::exists(root_ / "Inner"));

  const std::int64_t before = revision();
  const int listedBefore = listed_;
  // Clashes with the folder made a few steps above.
  EXPECT_EQ(apply(BrowserEdit::folder(), "Inner"), BrowserEdits::taken("Inner", false));
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(listed_, listedBefore) << "no listing follows a failure";
}

TEST_F(BrowserEditsTest, NamesAndFolderPathsAreCheckedBeforeAnythingIsTouched) {
  addFile("/a.txt", "aaa");
  showRoot();
  const FileEntry a = entryAt(drive_, "/a.txt");
  // 128 two-byte letters make 256 bytes: too long, though 128 characters.
  std::string letters;
  for (int index = 0; index < 128; ++index) letters += "\u00e9";
  struct Case {
    BrowserEdit edit;
    std::string text;
    std::string failure;
  };
  // Each row is refused before any rename, mkdir or unlink. The length 3 in the row with the null
  // byte matters: built from the bare literal, the string would end at "a", which is a good name.
  // The last row is a clash that the listing on show already tells.
  const Case cases[] = {
      {BrowserEdit::move(a), "/x/../y", BrowserEdits::kBadFolderPath},
      {BrowserEdit::move(a), "x", BrowserEdits::kBadFolderPath},
      {BrowserEdit::move(a), "", BrowserEdits::kBadFolderPath},
      {BrowserEdit::rename(a), "  ", BrowserEdits::kBadName},
      {BrowserEdit::rename(a), ".", BrowserEdits::kBadName},
      {BrowserEdit::rename(a), "..", BrowserEdits::kBadName},
      {BrowserEdit::rename(a), "a/b", BrowserEdits::kBadName},
      {BrowserEdit::rename(a), std::string("a\0b", 3), BrowserEdits::kBadName},
      {BrowserEdit::folder(), "  ", BrowserEdits::kBadName},
      {BrowserEdit::folder(), ".", BrowserEdits::kBadName},
      {BrowserEdit::folder(), "a/b", BrowserEdits::kBadName},
      {BrowserEdit::rename(a), std::string(256, 'n'), BrowserEdits::kTooLong},
      {BrowserEdit::folder(), letters, BrowserEdits::kTooLong},
      {BrowserEdit::rename(a), "10:30 notes.txt", BrowserEdits::kColon},
      {BrowserEdit::folder(), "a:", BrowserEdits::kColon},
      {BrowserEdit::folder(), "a.txt", BrowserEdits::taken("a.txt", false)},
  };
  const int listedBefore = listed_;
  for (const Case& refused : cases) {
    // Cut to 20 bytes so the long names don't flood a failure's output.
    SCOPED_TRACE(refused.text.substr(0, 20));
    EXPECT_EQ(apply(refused.edit, refused.text), refused.failure);
  }
  EXPECT_EQ(fileCalls(), 0);
  EXPECT_EQ(listed_, listedBefore);
  EXPECT_EQ(readFile(root_ / "a.txt"), "aaa");
  // The longest name that passes has 255 bytes; the table refuses one of 256.
  EXPECT_NO_THROW(BrowserEdits::validateName(std::string(255, 'n')));
  // Dot names are names: the item is made, and the browser then hides it.
  EXPECT_EQ(apply(BrowserEdit::folder(), ".hidden"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(root_ / ".hidden"));
}

TEST_F(BrowserEditsTest, TheDrivesAnswersAreSaidInWords) {
  addFile("/a.txt", "aaa");
  addFolder("/Docs");
  showRoot();
  const FileEntry a = entryAt(drive_, "/a.txt");
  struct Case {
    BrowserEdit edit;
    const char* text;
    int error;
    std::string said;
  };
  // "b.txt" and "New" are free and /Docs has no a.txt, so the checks made beforehand pass and the
  // armed error is what the edit meets. EEXIST and ENOTEMPTY both read as a taken name, EACCES and
  // EROFS both as not allowed. EIO has no sentence of its own and gets the general one with the
  // system's text, worded by the kind of edit.
  const Case cases[] = {
      {BrowserEdit::rename(a), "b.txt", EEXIST, BrowserEdits::taken("b.txt", false)},
      {BrowserEdit::move(a), "/Docs", ENOTEMPTY, BrowserEdits::taken("a.txt", true)},
      {BrowserEdit::rename(a), "b.txt", ENAMETOOLONG, BrowserEdits::kTooLong},
      {BrowserEdit::rename(a), "b.txt", EINVAL, BrowserEdits::kNotAccepted},
      {BrowserEdit::move(a), "/Docs", ENOENT, BrowserEdits::kGone},
      {BrowserEdit::rename(a), "b.txt", EACCES, BrowserEdits::kNotAllowed},
      {BrowserEdit::rename(a), "b.txt", EROFS, BrowserEdits::kNotAllowed},
      {BrowserEdit::rename(a), "b.txt", ENOSPC, BrowserEdits::kNoRoom},
      {BrowserEdit::rename(a), "b.txt", EIO,
       std::string("Couldn\u2019t rename \u201cb.txt\u201d: ") + std::strerror(EIO) + "."},
      {BrowserEdit::folder(), "New", EIO,
       std::string("Couldn\u2019t create the folder \u201cNew\u201d: ") + std::strerror(EIO) + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // A new folder goes through mkdir, a rename or a move through rename, so the error is armed on
    // the call this row will make. Disarming afterwards keeps it from reaching the next row.
    files_.arm(c.edit.kind == BrowserEdit::Kind::folder ? Call::mkdir : Call::rename, 1, c.error);
    EXPECT_EQ(apply(c.edit, c.text), c.said);
    files_.disarm();
  }
  // Since each rename failed, a.txt never left its place and the one entry stayed good for the
  // whole table.
  EXPECT_EQ(readFile(root_ / "a.txt"), "aaa");
}

TEST_F(BrowserEditsTest, ANewLocationReachesTheServiceTrimmedAndTouchesNoFile) {
  showRoot();
  // Drops what the setup sent, so the create_drive count below is this edit's alone.
  service_->clearLog();
  const int listedBefore = listed_;
  EXPECT_EQ(apply(BrowserEdit::location(), "  Trips  "), std::nullopt);
  const auto calls = service_->log().calls("create_drive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].json().at("name"), "Trips");
  EXPECT_EQ(fileCalls(), 0);
  // The model shows the new drive, and the browser follows the drive it selected.
  ASSERT_TRUE(model_->catalog.drive());
  EXPECT_EQ(model_->catalog.drive()->name, "Trips");
  EXPECT_GE(listed_, listedBefore);
}

TEST_F(BrowserEditsTest, AnEditOfADriveNoLongerOnShowIsRefused) {
  addFile("/same.txt", "first");
  showRoot();
  const FileEntry entry = entryAt(drive_, "/same.txt");
  const std::string other = driveIds_[1];
  // Both drives hold /same.txt with different text, so an edit that went by the path alone would
  // find a file on the second drive, and the last checks would show it.
  addMountedFile(other, "/same.txt", "second");
  browser_->selectDrive(model_->catalog.drives.get()[1]);
  ASSERT_TRUE(settle());

  for (const BrowserEdit& edit : {BrowserEdit::rename(entry), BrowserEdit::move(entry)}) {
    // Each kind gets a text that is valid for it, so the refusal can only come from the changed
    // drive.
    EXPECT_EQ(apply(edit, edit.kind == BrowserEdit::Kind::move ? "/Docs" : "renamed.txt"),
              BrowserEdits::kDriveChanged);
  }
  EXPECT_EQ(fileCalls(), 0);
  EXPECT_EQ(readFile(pointOf(other) / "same.txt"), "second");
  EXPECT_EQ(readFile(root_ / "same.txt"), "first");
}

}  // namespace
}  // namespace varnex
