// The version-history presenter over the real model, the service double and a mounted drive
// whose journal host runs: a file with more than 200 changes saved here and more than 200
// uploaded versions pages back through both lists, a file changed before the next local page
// reloads with its text, the rule of three uploaded fetches (the only read answered otherwise:
// the sources of the second read of each round, which only a landing upload changes in life), a
// client replaced mid-load, a refresh that cancels a load, a local restore through the running
// host, an uploaded restore, and the suggested name of a saved copy.
#include <gtest/gtest.h>

#include <fstream>

#include "VarnexKessa/panels/HistoryPresenter.h"
#include "VarnexKessa/panels/SuggestedName.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class HistoryPresenterTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    drive_ = driveIds_[0];
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    ASSERT_TRUE(model_->catalog.isMounted(drive_));
  }
  void TearDown() override { model_.reset(); }

  // A file at the service with `versions` uploaded versions ("v0", "v1", …), seen by the mount.
  kessa::FileEntry uploadedFile(const std::string& path, int versions) {
    kessa::FileEntry entry =
        kessa::FileEntry::fromJson(service_->model().addFile(drive_, path, kessa::bytesOf("v0")));
    for (int version = 1; version < versions; ++version) {
      entry = kessa::FileEntry::fromJson(service_->model().writeContent(
          {{"drive", drive_}, {"path", path}, {"expected", *entry.head}, {"offset", "0"}},
          kessa::bytesOf("v" + std::to_string(version))));
    }
    entry = kessa::FileEntry::fromJson(service_->model().entry(drive_, path));
    // The mount learns of it from the service's change feed.
    const fs::path local = mounted(path);
    EXPECT_TRUE(kessa::testing::eventually([&] { return fs::exists(local); }, 60));
    return entry;
  }
  fs::path mounted(const std::string& path) const {
    return fs::path(*model_->catalog.mountPath(drive_)) / path.substr(1);
  }
  // From now on the service refuses every upload: changes stay saved here.
  void refuseUploads() {
    service_->inject(FaultPlan::kContentWrite,
                     Fault::error(503, "Try later.").repeated(Fault::kEveryTime));
  }
  // `count` saves of `path` through the mount, each its own change.
  void saveLocally(const std::string& path, int count, const std::string& prefix = "L") {
    for (int save = 0; save < count; ++save) {
      std::fstream file(mounted(path), std::ios::in | std::ios::out | std::ios::binary);
      const std::string text = prefix + std::to_string(save);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  }
  std::unique_ptr<HistoryPresenter> sheet(const kessa::FileEntry& entry,
                                          HistorySource* source = nullptr) {
    auto made = std::make_unique<HistoryPresenter>(*model_, executor_, *workers_, entry, source);
    made->onDismiss = [this] { ++dismissed_; };
    return made;
  }
  // Runs until the sheet's operations and the model's restores ended.
  void settle(HistoryPresenter& history) {
    // A restore starts in the model's perform, which sets busy when it first runs.
    executor_.runUntilIdle();
    ASSERT_TRUE(runUntil([&] {
      return history.runningForTesting() == 0 && !history.state().loading &&
             !model_->surfaces.busy.get();
    }));
  }
  std::string localError(const HistoryPresenter& history) const {
    return history.state().localError.value_or("");
  }

  std::string drive_;
  std::unique_ptr<KessaModel> model_;
  int dismissed_ = 0;
};

TEST_F(HistoryPresenterTest, PagesBackThroughLongLocalAndUploadedHistories) {
  const kessa::FileEntry file = uploadedFile("/long.txt", 205);
  refuseUploads();
  saveLocally("/long.txt", 203);

  const auto history = sheet(file);
  history->shown();
  settle(*history);
  ASSERT_EQ(localError(*history), "");
  ASSERT_TRUE(history->showsLocalSection());
  EXPECT_EQ(history->state().pendingVersions.size(), 200u);
  ASSERT_TRUE(history->showsEarlierChanges());
  ASSERT_EQ(history->state().uploaded.size(), 1u);
  EXPECT_EQ(history->state().uploaded[0].versions().size(), 200u);
  ASSERT_TRUE(history->showsEarlierUploaded());
  EXPECT_EQ(history->note(), HistoryPresenter::kPendingNote);

  // The current head reads "Current" with no Restore; while changes wait, no uploaded version
  // can be restored and the uploaded head reads "Uploaded".
  const std::vector<HistoryPresenter::Row> local = history->localRows();
  EXPECT_EQ(local.front().label, "Current");
  EXPECT_FALSE(local.front().restoreEnabled);
  EXPECT_TRUE(local[1].restoreEnabled);
  const std::vector<HistoryPresenter::Row> uploaded = history->uploadedRows();
  EXPECT_EQ(uploaded.front().label, "Uploaded");
  for (const HistoryPresenter::Row& row : uploaded) EXPECT_FALSE(row.restoreEnabled) << row.id;
  EXPECT_EQ(HistoryPresenter::detail(uploaded.back()), "2 bytes");

  // A save since the first page: the next page would not follow on, so all is read again.
  saveLocally("/long.txt", 1, "X");
  history->showEarlierChanges();
  settle(*history);
  EXPECT_EQ(localError(*history), HistoryPresenter::kChangedReloaded);
  EXPECT_EQ(history->state().pendingVersions.size(), 200u);
  ASSERT_EQ(history->state().uploaded.size(), 1u);

  history->showEarlierChanges();
  settle(*history);
  EXPECT_EQ(localError(*history), "");
  EXPECT_GT(history->state().pendingVersions.size(), 203u);
  EXPECT_FALSE(history->showsEarlierChanges());

  history->showEarlierUploaded();
  settle(*history);
  EXPECT_EQ(localError(*history), "");
  EXPECT_EQ(history->state().uploaded[0].versions().size(), 205u);
  EXPECT_FALSE(history->showsEarlierUploaded());
  EXPECT_EQ(history->uploadedRows().size(), 205u);
}

// The model's reads, except that the second read of a round answers with one more uploaded
// source, `rounds` times.
class ChangingSources final : public HistorySource {
 public:
  ChangingSources(KessaModel& model, int rounds) : model_(model), rounds_(rounds) {}

  MainTask fileHistory(kessa::FileEntry entry, std::optional<std::string> before,
                       kessa::LocalFileHistory& result) override {
    const bool second = reads_++ % 2 == 1;
    if (!second || changed_ == rounds_) return model_.fileHistory(entry, before, result);
    ++changed_;
    return withAncestor(entry, before, result);
  }
  MainTask uploadedFileHistories(kessa::LocalFileHistory history,
                                 std::vector<kessa::UploadedFileHistory>& result) override {
    return model_.uploadedFileHistories(std::move(history), result);
  }

 private:
  MainTask withAncestor(kessa::FileEntry entry, std::optional<std::string> before,
                        kessa::LocalFileHistory& result) {
    auto read = join(model_.fileHistory(entry, before, result));
    co_await read;
    kessa::FileEntry landed = entry;
    landed.inode = "landed-" + std::to_string(changed_);
    result.uploadedAncestors.push_back(landed);
  }

  KessaModel& model_;
  const int rounds_;
  int reads_ = 0;
  int changed_ = 0;
};

TEST_F(HistoryPresenterTest, UploadedSourcesThatKeepChangingEndAfterTheThirdFetch) {
  const kessa::FileEntry file = uploadedFile("/landing.txt", 2);
  const struct {
    int rounds;
    std::string error;
    std::size_t fetches;
    std::size_t uploaded;
  } cases[] = {
      {3, HistoryPresenter::kStillUploading, 3, 0},
      {2, "", 3, 1},
      {1, "", 2, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.rounds);
    const std::size_t before = service_->log().calls("versions").size();
    ChangingSources source(*model_, test.rounds);
    const auto history = sheet(file, &source);
    history->shown();
    settle(*history);
    EXPECT_EQ(localError(*history), test.error);
    EXPECT_EQ(service_->log().calls("versions").size() - before, test.fetches);
    EXPECT_EQ(history->state().uploaded.size(), test.uploaded);
    // The local part of the last fetch stays listed.
    ASSERT_TRUE(history->state().local.has_value());
    EXPECT_EQ(history->state().local->current.inode, file.inode);
  }
}

TEST_F(HistoryPresenterTest, AClientChangeMidLoadClearsTheListsAndClosesTheSheet) {
  const kessa::FileEntry file = uploadedFile("/switch.txt", 3);
  const auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::procedure("versions"), Fault::heldAt(gate));
  const auto history = sheet(file);
  history->shown();
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }));
  EXPECT_TRUE(history->state().loading);
  ASSERT_TRUE(history->state().local.has_value());

  model_->session.client.set(std::make_shared<kessa::KessaClient>(endpoint(), kToken, std::nullopt,
                                                                  std::nullopt, std::nullopt));
  gate->open();
  settle(*history);
  EXPECT_EQ(dismissed_, 1);
  EXPECT_FALSE(history->state().local.has_value());
  EXPECT_TRUE(history->state().uploaded.empty());
  EXPECT_TRUE(history->state().pendingVersions.empty());
  EXPECT_EQ(localError(*history), "");

  // Without a client nothing loads and nothing is said.
  model_->session.client.set(nullptr);
  const auto closed = sheet(file);
  closed->shown();
  settle(*closed);
  EXPECT_FALSE(closed->state().local.has_value());
  EXPECT_EQ(localError(*closed), "");
  EXPECT_EQ(closed->note(), HistoryPresenter::kPlainNote);
}

TEST_F(HistoryPresenterTest, ARefreshDuringALoadCancelsItQuietly) {
  const kessa::FileEntry file = uploadedFile("/refresh.txt", 3);
  const auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::procedure("versions"), Fault::heldAt(gate));
  const auto history = sheet(file);
  history->shown();
  ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }));
  history->refresh();
  EXPECT_EQ(history->state().reload, 1);
  // The first load's request is given up; the second load's pages are the ones shown.
  ASSERT_TRUE(runUntil([&] { return history->state().uploaded.size() == 1u; }));
  gate->open();
  settle(*history);
  EXPECT_EQ(localError(*history), "");
  ASSERT_EQ(history->state().uploaded.size(), 1u);
  EXPECT_EQ(history->state().uploaded[0].versions().size(), 3u);

  // No history has an earlier page: nothing is asked of the service, and nothing changes.
  const std::size_t before = service_->log().calls("versions").size();
  history->showEarlierUploaded();
  settle(*history);
  EXPECT_EQ(service_->log().calls("versions").size(), before);
  EXPECT_EQ(history->state().uploaded[0].versions().size(), 3u);
  EXPECT_EQ(localError(*history), "");
}

TEST_F(HistoryPresenterTest, ALocalRestoreThroughTheRunningHostAddsALocalVersion) {
  const kessa::FileEntry file = uploadedFile("/notes.txt", 1);
  refuseUploads();
  saveLocally("/notes.txt", 1, "FIRST");
  saveLocally("/notes.txt", 1, "SECOND");
  const auto history = sheet(file);
  history->shown();
  settle(*history);
  const std::vector<HistoryPresenter::Row> before = history->localRows();
  ASSERT_GE(before.size(), 2u);
  ASSERT_EQ(before[0].label, "Current");
  const HistoryPresenter::Row first = before[1];
  ASSERT_TRUE(first.restoreEnabled);

  history->restore(first);
  settle(*history);
  EXPECT_EQ(localError(*history), "");
  ASSERT_TRUE(history->state().reference.has_value());
  EXPECT_EQ(history->state().local->current, *history->state().reference);
  const std::vector<HistoryPresenter::Row> after = history->localRows();
  EXPECT_GT(after.size(), before.size());
  EXPECT_EQ(after[0].label, "Current");
  std::ifstream restored(mounted("/notes.txt"));
  std::string content((std::istreambuf_iterator<char>(restored)), {});
  EXPECT_EQ(content, "FIRST0");

  // A saved copy is offered under the file's name, whatever version it holds.
  history->saveCopy(after.back());
  ASSERT_EQ(panels_.saves.size(), 1u);
  EXPECT_EQ(panels_.saves[0].name, "notes.txt");
  panels_.answer(std::nullopt);
}

TEST_F(HistoryPresenterTest, AnUploadedRestoreAsksTheServiceAndReloads) {
  const kessa::FileEntry file = uploadedFile("/report.txt", 3);
  const auto history = sheet(file);
  history->shown();
  settle(*history);
  EXPECT_FALSE(history->showsLocalSection());
  const std::vector<HistoryPresenter::Row> rows = history->uploadedRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Current");
  ASSERT_TRUE(rows[2].restoreEnabled);
  EXPECT_FALSE(rows[2].operation.has_value());

  history->restore(rows[2]);
  settle(*history);
  EXPECT_EQ(localError(*history), "");
  const auto restores = service_->log().calls("restore");
  ASSERT_EQ(restores.size(), 1u);
  // The model sends the uploaded file's head as the expected version.
  EXPECT_EQ(restores[0].json()["expected"], *file.head);
  EXPECT_EQ(restores[0].json()["version"], rows[2].uploaded->version.id);
  ASSERT_TRUE(kessa::testing::eventually(
      [&] {
        history->refresh();
        settle(*history);
        return history->uploadedRows().size() == 4u;
      },
      60));
  EXPECT_FALSE(history->state().reference.has_value());
}

TEST(SuggestedNameTest, OffersTheLastComponentOnly) {
  const struct {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/a/b/report.txt", "report.txt"},
      {"report.txt", "report.txt"},
      {"/folder/", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/.", std::nullopt},
      {"", std::nullopt},
      {std::string("/a/x\0y", 6), std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SuggestedName::of(test.path), test.name) << test.path;
  }
}

}  // namespace
}  // namespace varnex
