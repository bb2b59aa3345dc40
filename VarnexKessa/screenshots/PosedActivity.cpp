/*
 * Fills the activity cards with fixed work in progress. Uploads and the download go through the
 * model's fields, while the import card gets a queue made of plain functions, so it needs no real
 * import queue behind it. The two functions are independent and can be called in either order.
 */
#include "VarnexKessa/screenshots/PosedActivity.h"

#include <cstdint>
#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"

namespace varnex {
namespace {

using kessa::ImportJob;

// Every job counts as prepared; `complete` is derived from the state, so the two cannot disagree.
ImportJob job(const char* name, ImportJob::State state, std::int64_t bytes, std::int64_t total) {
  ImportJob made;
  made.id = kessa::Uuid::random();
  made.name = name;
  made.state = state;
  made.progress.bytes = bytes;
  made.progress.totalBytes = total;
  made.progress.prepared = true;
  made.progress.complete = state == ImportJob::State::complete;
  return made;
}

// Three imports, oldest first as the queue holds them: one done, one sending, one refused.
ImportQueuePresenter::Queue posedQueue() {
  ImportJob refused = job("Contracts", ImportJob::State::failed, 1'200'000, 8'400'000);
  refused.error = "The drive is full. Free some space, then retry.";
  const std::vector<ImportJob> jobs = {
      job("Invoices 2025.pdf", ImportJob::State::complete, 912'345, 912'345),
      job("Holiday photos", ImportJob::State::uploading, 48'000'000, 120'000'000), refused};
  // `jobs` holds its own copy of the list, since the view calls it after this function has
  // returned. The buttons do nothing, so the rows stay as posed.
  return {.jobs = [jobs] { return jobs; },
          .activity = [] { return std::nullopt; },
          .connectionAvailable = [] { return true; },
          .press = [](const kessa::Uuid&, ImportQueueTexts::Button) {},
          .clearFinished = [] {},
          .cancelAll = [] {}};
}

}  // namespace

void poseActivity(KessaModel& model) {
  kessa::FileSyncActivity::Item sending;
  sending.id = "d:1";
  sending.name = "Budget 2026.xlsx";
  sending.total = 48'213;
  sending.acknowledged = 20'000;
  sending.active = true;
  kessa::FileSyncActivity::Item done;
  done.id = "d:2";
  done.name = "meeting notes.txt";
  done.total = done.acknowledged = 1'532;
  model.network.fileSyncItems.set({sending, done});
  model.network.traffic.set({.uploadRate = 2'400'000});
  model.transfers.fileExport.set(FileExportState{"job", "Report.pdf", 912'345, 400'000, false});
}

ImportQueueView* placePosedImports(KessaModel& model, BrowserWindowView& window) {
  // The old card goes before the new one takes its place in the stack; deleting null is harmless
  // if the window has none.
  delete window.findChild<ImportQueueView*>();
  auto* imports = new ImportQueueView(model, nullptr, {}, posedQueue());
  window.placePanel(2, imports);
  window.stackScrolls = [imports](bool scrolls) { imports->setListBounded(!scrolls); };
  return imports;
}

}  // namespace varnex
