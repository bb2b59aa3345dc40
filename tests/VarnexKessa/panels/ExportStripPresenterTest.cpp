// The download strip's logic over the real model: one table of transfer-slot states and what the
// strip shows for each, then Cancel and Dismiss against a real download from the service double,
// held at its content read so that the test decides when it ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "VarnexKessa/panels/ExportStripPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"

namespace varnex {
namespace {

using Card = ExportStripPresenter::Card;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class ExportStripPresenterTest : public testing::ModelFixture {};

TEST_F(ExportStripPresenterTest, EachStateOfTheTransferSlotShowsItsCard) {
  struct Case {
    const char* what;
    std::optional<FileExportState> running;
    std::optional<std::string> message;
    ExportStripPresenter::State shown;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}},
      {"a folder being prepared",
       FileExportState{"j", "Photos", -1, 0, false},
       std::nullopt,
       {Card::progress, "Saving Photos", true, 0, "", "", ""}},
      {"an empty file",
       FileExportState{"j", "empty", 0, 0, false},
       std::nullopt,
       {Card::progress, "Saving empty", false, 0, "0 bytes of 0 bytes", "Finishing download\u2026",
        ""}},
      {"half a file",
       FileExportState{"j", "a.jpg", 3000000, 1500000, false},
       std::nullopt,
       {Card::progress, "Saving a.jpg", false, 0.5, "1.5 MB of 3.0 MB", "", ""}},
      {"an offline copy at completion",
       FileExportState{"j", "a.jpg", 2000, 2000, true},
       std::nullopt,
       {Card::progress, "Keeping offline: a.jpg", false, 1, "2.0 kB of 2.0 kB",
        "Verifying offline copy\u2026", ""}},
      {"a transfer in front of an earlier message",
       FileExportState{"j", "b", 10, 1, false},
       "Saved a.jpg",
       {Card::progress, "Saving b", false, 0.1, "1 byte of 10 bytes", "", ""}},
      {"the message alone",
       std::nullopt,
       "Download cancelled. Existing files were kept.",
       {Card::message, "", false, 0, "", "", "Download cancelled. Existing files were kept."}},
  };
  auto model = makeModel();
  int changes = 0;
  ExportStripPresenter strip(*model, [&] { ++changes; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model->transfers.fileExport.set(c.running);
    model->transfers.fileExportMessage.set(c.message);
    EXPECT_EQ(strip.state(), c.shown);
  }
  // A message behind a transfer is kept for when the transfer ends.
  model->transfers.fileExport.set(FileExportState{"j", "b", 10, 1, false});
  EXPECT_EQ(model->transfers.fileExportMessage.get(),
            "Download cancelled. Existing files were kept.");
  EXPECT_GT(changes, 0);
}

TEST_F(ExportStripPresenterTest, CancelStopsOnlyTheRunningTransferAndDismissClearsItsOutcome) {
  const std::string drive = driveIds_[1];
  service_->model().addFile(drive, "/b.jpg", kessa::testing::pattern(0, 1 << 20, 3));
  const kessa::FileEntry file =
      kessa::FileEntry::fromJson(service_->model().entry(drive, "/b.jpg"));
  auto model = makeModel();
  model->catalog.mountAvailable.set(false);
  connect(*model);
  ExportStripPresenter strip(*model, {});

  // Without a running task Cancel does nothing, not even to the message.
  model->transfers.fileExportMessage.set("Saved a.jpg");
  strip.cancel();
  EXPECT_EQ(strip.state().message, "Saved a.jpg");

  auto gate = std::make_shared<kessa::testing::FaultGate>();
  service_->inject(FaultPlan::kContentRead, Fault::heldAt(gate).repeated(Fault::kEveryTime));
  model->download(file, FileExportSource::cloudVersion, std::nullopt);
  panels_.answer(folder_.path() / "b.jpg");
  ASSERT_TRUE(runUntil([&] { return gate->waiting() > 0; }));
  EXPECT_EQ(strip.state().card, Card::progress);
  EXPECT_EQ(strip.state().title, "Saving b.jpg");

  // The card stays until the model's task has ended.
  strip.cancel();
  executor_.runUntilIdle();
  EXPECT_EQ(strip.state().card, Card::progress);
  gate->open();
  ASSERT_TRUE(runUntil([&] { return !model->transfers.fileExport.get(); }));
  EXPECT_EQ(strip.state().card, Card::message);
  EXPECT_EQ(strip.state().message, KessaModel::kDownloadCancelled);

  strip.dismiss();
  EXPECT_EQ(model->transfers.fileExportMessage.get(), std::nullopt);
  EXPECT_EQ(strip.state().card, Card::none);
}

}  // namespace
}  // namespace varnex
