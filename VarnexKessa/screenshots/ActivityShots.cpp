#include "VarnexKessa/screenshots/ActivityShots.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "VarnexKessa/panels/view/PanelHeader.h"

namespace varnex {
namespace {

using kessa::ImportJob;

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
  return {.jobs = [jobs] { return jobs; },
          .activity = [] { return std::nullopt; },
          .connectionAvailable = [] { return true; },
          .press = [](const kessa::Uuid&, ImportQueueTexts::Button) {},
          .clearFinished = [] {},
          .cancelAll = [] {}};
}

void poseModel(KessaModel& model) {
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

// The browser with the three panels in its stack, the import panel (over the posed queue in
// place of the workspace's own) expanded or not; scrolled to the page's end in a window of the
// least size, whose page holds more than fits.
std::unique_ptr<QWidget> stack(ServedDrives& served, BrowserSignIn& signIn, bool expanded,
                               bool scrolled) {
  poseModel(served.model());
  const QSize size = scrolled ? QSize(940, 620) : QSize(1120, 740);
  return browserShot(
      served, signIn,
      [&served, expanded, scrolled](BrowserWindowView& window) {
        delete window.findChild<ImportQueueView*>();
        auto* imports = new ImportQueueView(served.model(), nullptr, {}, posedQueue());
        window.placePanel(2, imports);
        window.stackScrolls = [imports](bool scrolls) { imports->setListBounded(!scrolls); };
        // Unfinished jobs open the panel when it comes on screen.
        if (!expanded) imports->header().click();
        QApplication::processEvents();
        if (scrolled) {
          QScrollBar* bar = window.scrollArea().verticalScrollBar();
          bar->setValue(bar->maximum());
        }
      },
      size);
}

}  // namespace

std::vector<ScreenshotState> activityShots(ServedDrives& served, BrowserSignIn& signIn) {
  return {
      {"panels-collapsed", [&served, &signIn] { return stack(served, signIn, false, false); }},
      {"panels-expanded", [&served, &signIn] { return stack(served, signIn, true, false); }},
      {"panels-scrolled", [&served, &signIn] { return stack(served, signIn, true, true); }},
  };
}

}  // namespace varnex
