// The upload status panel's logic over the real model on a mounted drive: its recent uploads are
// written to the drive's file-sync.json by the core's FileSyncActivity, as the journal host
// writes them, and read back by the model's network sample; its waiting changes are real changes
// kept in the drive's write journal while the service double refuses uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "KessaCore/journal/FileSyncActivity.h"
#include "VarnexKessa/panels/FileSyncPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class FileSyncPresenterTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    if (IsSkipped()) return;
    model_ = makeModel();
    connect(*model_);
    tick(*model_);
    drive_ = driveIds_[0];
    ASSERT_TRUE(model_->catalog.mountPath(drive_));
    activity_.emplace(support_ / "Mounts" / drive_ / kessa::FileSyncActivity::kFileName, clock_);
  }
  void TearDown() override { model_.reset(); }

  // The host saves what it has (as it does within a quarter of a second) and the model samples
  // the drive's uploads again; the rate of uploads is the test's (the double's own traffic would
  // show otherwise).
  void sample(std::int64_t uploadRate = 0) {
    activity_->flush();
    await(model_->sampleNetwork());
    ModelNetwork::Traffic traffic = model_->network.traffic.get();
    traffic.uploadRate = uploadRate;
    model_->network.traffic.set(traffic);
  }
  std::string key(int n) const { return drive_ + ":" + std::to_string(n); }
  // Writes `names` into the mounted drive while the service refuses every upload, and waits until
  // the model lists `expected` waiting changes (system metadata included).
  void keepLocally(const std::vector<std::string>& names, std::size_t expected) {
    for (const char* action : {"create", "clone_file", "truncate", "rename", "metadata"})
      service_->inject(FaultPlan::procedure(action),
                       Fault::error(503, "Try later.").repeated(Fault::kEveryTime));
    service_->inject(FaultPlan::kContentWrite,
                     Fault::error(503, "Try later.").repeated(Fault::kEveryTime));
    const fs::path mount(*model_->catalog.mountPath(drive_));
    for (const std::string& name : names) {
      fs::create_directories((mount / name).parent_path());
      std::ofstream(mount / name) << "kept here";
    }
    ASSERT_TRUE(kessa::testing::eventually(
        [&] {
          await(model_->refreshSavedChanges());
          std::size_t changes = 0;
          for (const kessa::SavedDriveChanges& entry : model_->saved.savedChanges.get())
            if (entry.inspection) changes += entry.inspection->changes.size();
          return changes >= expected;
        },
        60));
  }

  std::unique_ptr<KessaModel> model_;
  std::string drive_;
  std::optional<kessa::FileSyncActivity> activity_;
};

TEST_F(FileSyncPresenterTest, TheHeaderAndEachRowFollowTheUploads) {
  FileSyncPresenter panel(*model_, {});
  EXPECT_FALSE(panel.state().visible);

  struct Step {
    const char* what;
    std::function<void(kessa::FileSyncActivity&)> change;
    std::string title, icon;
    std::vector<std::string> details;  // of the rows, newest first (equal times in key order)
  };
  const std::string up = FileSyncPresenter::kUploadIcon,
                    attention = FileSyncPresenter::kAttentionIcon;
  const Step steps[] = {
      {"an upload begins",
       [&](auto& a) { a.begin(key(1), "a.txt", 1000, false); },
       "Uploading changes",
       up,
       {"0 bytes of 1.0 kB sent"}},
      {"a quarter sent",
       [&](auto& a) { a.acknowledge(key(1), 250); },
       "Uploading changes",
       up,
       {"250 bytes of 1.0 kB sent"}},
      {"both done",
       [&](auto& a) { a.finish(key(1), false); },
       "Changes uploaded",
       up,
       {"Uploaded \u00b7 1.0 kB"}},
      {"a durable upload waits for its journal",
       [&](auto& a) {
         a.begin(key(2), "b.txt", 10, true);
         a.finish(key(2), false);
       },
       "Syncing saved changes",
       up,
       {"Uploaded \u00b7 1.0 kB", "Uploaded \u00b7 more changes pending"}},
      {"a durable upload failed",
       [&](auto& a) {
         a.begin(key(3), "c.txt", 10, true);
         a.finish(key(3), true);
       },
       "Changes need attention",
       attention,
       {"Uploaded \u00b7 1.0 kB", "Uploaded \u00b7 more changes pending",
        "Saved on this computer. Review pending changes."}},
      {"an upload failed",
       [&](auto& a) {
         a.begin(key(4), "d.txt", 10, false);
         a.finish(key(4), true);
       },
       "Changes need attention",
       attention,
       {"Uploaded \u00b7 1.0 kB", "Uploaded \u00b7 more changes pending",
        "Saved on this computer. Review pending changes.",
        "Upload failed. Save the file again to retry."}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*activity_);
    sample();
    EXPECT_TRUE(panel.state().visible);
    EXPECT_EQ(panel.state().title, step.title);
    EXPECT_EQ(panel.state().icon, step.icon);
    std::vector<std::string> details;
    for (const FileSyncPresenter::Upload& row : panel.state().uploads)
      details.push_back(row.detail);
    EXPECT_EQ(details, step.details);
  }
  const FileSyncPresenter::Upload& failed = panel.state().uploads.back();
  EXPECT_TRUE(failed.failed);
  EXPECT_FALSE(failed.active);
}

TEST_F(FileSyncPresenterTest, AnActiveUploadShowsABarOrWithoutATotalTheSpinner) {
  activity_->begin(key(1), "quarter.bin", 4000, false);
  activity_->acknowledge(key(1), 1000);
  activity_->begin(key(2), "empty", 0, false);
  sample();
  FileSyncPresenter panel(*model_, {});
  ASSERT_EQ(panel.state().uploads.size(), 2u);
  EXPECT_EQ(panel.state().uploads[0],
            (FileSyncPresenter::Upload{key(1), "quarter.bin", "1.0 kB of 4.0 kB sent", false, true,
                                       false, 0.25}));
  EXPECT_TRUE(panel.state().uploads[1].spinner);
  EXPECT_EQ(panel.state().uploads[1].detail, "Uploading changes \u00b7 0 bytes sent");
  // While uploads run, the header gives the rate they go at.
  sample(2'100'000);
  EXPECT_EQ(panel.state().title, "Uploading changes \u00b7 2.1 MB/s");
  activity_->finish(key(1), false);
  activity_->finish(key(2), false);
  sample(2'000'000);
  EXPECT_EQ(panel.state().title, FileSyncPresenter::kUploaded);
  // The header says the changes are up; each row what its file sent, or nothing for no bytes.
  std::vector<std::string> details;
  for (const FileSyncPresenter::Upload& row : panel.state().uploads) details.push_back(row.detail);
  EXPECT_EQ(details, (std::vector<std::string>{"Uploaded \u00b7 4.0 kB", "Uploaded"}));
}

TEST_F(FileSyncPresenterTest, OfflineNothingSyncsSoOnlyWhatNeedsTheUserShows) {
  activity_->begin(key(1), "report.pdf", 4000, false);
  sample();
  FileSyncPresenter panel(*model_, {});
  ASSERT_TRUE(panel.state().visible);
  model_->session.offline.set(true);
  EXPECT_FALSE(panel.state().visible);
  activity_->begin(key(2), "broken.pdf", 10, false);
  activity_->finish(key(2), true);
  sample();
  EXPECT_TRUE(panel.state().visible);
  EXPECT_EQ(panel.state().title, FileSyncPresenter::kNeedAttention);
  model_->session.offline.set(false);
  EXPECT_TRUE(panel.state().visible);
}

TEST_F(FileSyncPresenterTest, SystemMetadataAloneShowsNothingAndEverythingCountsBeyondTheFourRows) {
  FileSyncPresenter panel(*model_, {});
  keepLocally({".fseventsd/fseventsd-uuid"}, 1);
  EXPECT_TRUE(model_->saved.hasSavedChanges());
  EXPECT_FALSE(panel.state().visible);

  keepLocally({"one.txt", "two.txt", "three.txt", "four.txt", "five.txt", "notes/six.txt"}, 7);
  for (int n = 1; n <= 6; ++n) activity_->begin(key(n), "file" + std::to_string(n), 10, false);
  sample();
  ASSERT_TRUE(panel.state().visible);
  EXPECT_EQ(panel.state().uploads.size(), FileSyncPresenter::kShownRows);
  ASSERT_EQ(panel.state().waiting.size(), FileSyncPresenter::kShownRows);
  // One row a file, though a save may wait in more than one change.
  std::set<std::string> names;
  for (const FileSyncPresenter::Waiting& row : panel.state().waiting) names.insert(row.name);
  EXPECT_EQ(names.size(), FileSyncPresenter::kShownRows);
  for (const FileSyncPresenter::Waiting& row : panel.state().waiting) {
    EXPECT_FALSE(row.name.starts_with(".fseventsd") || row.name.starts_with("fseventsd"))
        << row.name;
    EXPECT_EQ(row.line, "Saved on this computer \u00b7 waiting for cloud confirmation");
  }
  // Every change of the six files is listed (a save may take more than one), none of the
  // bookkeeping folder's.
  const auto pending = FileSyncPresenter::pending(model_->saved.savedChanges.get());
  EXPECT_GE(pending.size(), 6u);
  for (const kessa::JournalInspection::Change& change : pending)
    EXPECT_FALSE(change.path.starts_with("/.fseventsd")) << change.path;
  // Waiting changes win over the uploads running.
  EXPECT_EQ(panel.state().title, "Syncing saved changes");
  EXPECT_TRUE(panel.state().review);

  // A failure in the last upload, which no row shows, still turns the header.
  activity_->finish(key(6), true);
  sample();
  EXPECT_EQ(panel.state().title, "Changes need attention");
  for (const FileSyncPresenter::Upload& row : panel.state().uploads) EXPECT_FALSE(row.failed);

  // Collapsed: the header alone, still current.
  panel.toggle();
  EXPECT_FALSE(panel.state().expanded);
  EXPECT_TRUE(panel.state().uploads.empty());
  EXPECT_TRUE(panel.state().waiting.empty());
  EXPECT_FALSE(panel.state().review);
  activity_->finish(key(1), true);
  sample();
  EXPECT_EQ(panel.state().title, "Changes need attention");
  panel.toggle();
  EXPECT_EQ(panel.state().uploads.size(), FileSyncPresenter::kShownRows);

  panel.review();
  EXPECT_TRUE(model_->surfaces.showSavedChanges.get());
  EXPECT_TRUE(panel.state().expanded);
}

TEST_F(FileSyncPresenterTest, AFileUploadingIsOneRowThoughMoreOfItsChangesWait) {
  FileSyncPresenter panel(*model_, {});
  keepLocally({"big.bin", "other.txt"}, 2);
  activity_->begin(key(1), "big.bin", 400'000'000, true);
  activity_->acknowledge(key(1), 33'700'000);
  sample();
  ASSERT_EQ(panel.state().uploads.size(), 1u);
  EXPECT_EQ(panel.state().uploads[0].detail, "33.7 MB of 400.0 MB sent");
  EXPECT_TRUE(panel.state().uploads[0].active);
  std::vector<std::string> waiting;
  for (const FileSyncPresenter::Waiting& row : panel.state().waiting) waiting.push_back(row.name);
  EXPECT_EQ(waiting, std::vector<std::string>{"other.txt"});
}

TEST_F(FileSyncPresenterTest, AJournalThatCannotBeReadShowsTheHeaderAndTheReviewButtonAlone) {
  FileSyncPresenter panel(*model_, {});
  model_->saved.savedChangesIssue.set("The journal could not be read.");
  EXPECT_TRUE(panel.state().visible);
  EXPECT_EQ(panel.state().title, "Changes need attention");
  EXPECT_EQ(panel.state().icon, FileSyncPresenter::kAttentionIcon);
  EXPECT_TRUE(panel.state().uploads.empty());
  EXPECT_TRUE(panel.state().waiting.empty());
  EXPECT_TRUE(panel.state().review);
}

}  // namespace
}  // namespace varnex
