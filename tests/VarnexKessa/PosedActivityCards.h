// The browser window's three activity cards posed with work on show, for the workspace's view
// tests: an upload on its way and a finished one, a download, and an import queue of a finished
// import, one sending and one refused. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportJob.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"

namespace varnex::testing {

inline kessa::ImportJob posedJob(const char* name, kessa::ImportJob::State state,
                                 std::int64_t bytes, std::int64_t total) {
  kessa::ImportJob made;
  made.id = kessa::Uuid::random();
  made.name = name;
  made.state = state;
  made.progress.bytes = bytes;
  made.progress.totalBytes = total;
  made.progress.prepared = true;
  made.progress.complete = state == kessa::ImportJob::State::complete;
  return made;
}

// Sets the model's uploads and download, and replaces `window`'s import card with one over the
// posed queue.
inline void poseActivityCards(KessaModel& model, BrowserWindowView& window) {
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
  model.transfers.fileExport.set(FileExportState{"job", "Report.pdf", 912'345, 400'000, false});
  using State = kessa::ImportJob::State;
  kessa::ImportJob refused = posedJob("Contracts", State::failed, 1'200'000, 8'400'000);
  refused.error = "The drive is full. Free some space, then retry.";
  const std::vector<kessa::ImportJob> jobs = {
      posedJob("Invoices 2025.pdf", State::complete, 912'345, 912'345),
      posedJob("Holiday photos", State::uploading, 48'000'000, 120'000'000), refused};
  delete window.findChild<ImportQueueView*>();
  auto* imports = new ImportQueueView(
      model, nullptr, {},
      ImportQueuePresenter::Queue{.jobs = [jobs] { return jobs; },
                                  .activity = [] { return std::nullopt; },
                                  .connectionAvailable = [] { return true; },
                                  .press = [](const kessa::Uuid&, ImportQueueTexts::Button) {},
                                  .clearFinished = [] {},
                                  .cancelAll = [] {}});
  window.placePanel(2, imports);
  window.stackScrolls = [imports](bool scrolls) { imports->setListBounded(!scrolls); };
}

}  // namespace varnex::testing
