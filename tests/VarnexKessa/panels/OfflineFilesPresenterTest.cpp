// The offline-files presenter over the real model, the service double and the client's offline
// store in the fixture's support folder: rows in the order of their paths' code points, a
// folder's count in its detail, the note for bytes kept of a previous revision, the buttons off
// while a download runs, and an update and a removal carried out by the model.
#include <gtest/gtest.h>

#include "VarnexKessa/panels/OfflineFilesPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

class OfflineFilesPresenterTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
    drive_ = driveIds_[0];
    service_->model().addFolder(drive_, "/Folder");
    for (const char* path : {"/b", "/A", "/a", "/Folder/only.txt"}) {
      service_->model().addFile(drive_, path, kessa::bytesOf("12345"));
    }
    for (const char* path : {"/b", "/A", "/a", "/Folder"}) {
      keep(kessa::FileEntry::fromJson(service_->model().entry(drive_, path)));
    }
    sheet_ = std::make_unique<OfflineFilesPresenter>(*model_, executor_, *workers_);
    sheet_->onChange = [this] { ++changes_; };
  }
  void TearDown() override {
    sheet_.reset();
    model_.reset();
  }
  void keep(const kessa::FileEntry& entry) {
    model_->keepOffline(entry);
    ASSERT_TRUE(model_->transfers.fileExport.get());
    ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> listed;
    for (const OfflineFilesPresenter::Row& row : sheet_->rows()) listed.push_back(row.path);
    return listed;
  }

  std::string drive_;
  std::unique_ptr<KessaModel> model_;
  std::unique_ptr<OfflineFilesPresenter> sheet_;
  int changes_ = 0;
};

TEST_F(OfflineFilesPresenterTest, RowsFollowThePathsCodePoints) {
  sheet_->shown();
  ASSERT_TRUE(runUntil([&] { return !sheet_->refreshingForTesting(); }));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/A", "/Folder", "/a", "/b"}));
  for (const OfflineFilesPresenter::Row& row : sheet_->rows()) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.size, row.path == "/Folder" ? "5 bytes \u00b7 1 file" : "5 bytes");
    EXPECT_FALSE(row.showsNote);
    EXPECT_GT(row.savedAt, 1.7e9);
  }

  // Bytes still kept for a previous revision count in the size and bring the note.
  std::map<std::string, kessa::OfflineCopy> copies = model_->transfers.offlineCopies.get();
  for (auto& [id, copy] : copies) {
    if (copy.entry.path == "/a") copy.previousBytes = 5;
    if (copy.entry.path == "/b") copy.previousBytes = 0;
  }
  model_->transfers.offlineCopies.set(copies);
  EXPECT_GT(changes_, 0);
  for (const OfflineFilesPresenter::Row& row : sheet_->rows()) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(row.showsNote, row.path == "/a");
    EXPECT_EQ(row.size, row.path == "/a"        ? "10 bytes"
                        : row.path == "/Folder" ? "5 bytes \u00b7 1 file"
                                                : "5 bytes");
  }
}

TEST_F(OfflineFilesPresenterTest, UpdateAndRemoveGoThroughTheModel) {
  sheet_->shown();
  ASSERT_TRUE(runUntil([&] { return !sheet_->refreshingForTesting(); }));
  EXPECT_TRUE(sheet_->canAct());
  const std::vector<OfflineFilesPresenter::Row> rows = sheet_->rows();
  ASSERT_EQ(rows.size(), 4u);

  sheet_->update(rows[0]);
  ASSERT_TRUE(model_->transfers.fileExport.get().has_value());
  EXPECT_FALSE(sheet_->canAct());
  ASSERT_TRUE(runUntil([&] { return !model_->transfers.fileExport.get(); }));
  EXPECT_EQ(model_->transfers.fileExportMessage.get(), "A is available offline.");
  EXPECT_TRUE(sheet_->canAct());

  model_->transfers.choosingDownload.set(true);
  EXPECT_FALSE(sheet_->canAct());
  model_->transfers.choosingDownload.set(false);

  // The model's removal does not wait for busy: a running operation elsewhere does not stop it.
  model_->surfaces.busy.set(true);
  sheet_->remove(rows[3]);
  ASSERT_TRUE(runUntil([&] { return sheet_->rows().size() == 3u; }));
  model_->surfaces.busy.set(false);
  EXPECT_EQ(model_->transfers.fileExportMessage.get(),
            "Offline copy removed. Cloud files and pending changes were kept.");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/A", "/Folder", "/a"}));
}

TEST_F(OfflineFilesPresenterTest, WithoutAConnectionTheListEmpties) {
  model_->session.client.set(nullptr);
  sheet_->shown();
  ASSERT_TRUE(runUntil([&] { return !sheet_->refreshingForTesting(); }));
  EXPECT_TRUE(sheet_->rows().empty());
}

}  // namespace
}  // namespace varnex
