// Files across the browser window's edge on the offscreen platform, over the real model, the
// service double, the real import queue and a local folder standing in for the mount: the drag's
// data worked out only when asked (and its failures), and drops synthesized on the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <fstream>

#include "VarnexKessa/browser/BrowserDragAndDrop.h"
#include "VarnexKessa/browser/view/BrowserDragDrop.h"
#include "VarnexKessa/browser/view/DragMimeData.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"
#include "tests/VarnexKessa/browser/view/RealBrowserWindow.h"
#include "tests/service/ServiceError.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// Exercises both directions of file transfer: DragMimeData turning entries into local URLs when
// asked, and drop events turning local files into imports. Each test calls show() first, which
// fills the service, creates the transfers and the window, connects the two and selects the first
// drive. Asynchronous work is driven from the test: runTo() supplies the wait that lets a
// synchronous request for data finish a task, while runUntil() and settle() carry the rest
// forward. Results are read from the model's error, the import jobs and the service's entries.
class DragAndDropTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // A skip raised in the base SetUp returns from that function only, so it has to be checked
    // here before going on.
    if (IsSkipped()) return;
    testing::browserApp();
  }
  void TearDown() override {
    // The window goes first because it is connected to the transfers, and both go before the
    // browser and model they were built on.
    shown_.reset();
    transfers_.reset();
  }
  // The browser on the drive's root with `files` at the double and in the stand-in folder.
  void show(const std::vector<std::string>& files, bool mounted = true) {
    mountsAtOnce = mounted;
    open(mounted);
    for (const std::string& path : files) {
      // Each file's content is its own path, the same at the service and in the local folder.
      service_->model().addFile(drive_, path, kessa::bytesOf(path));
      if (mounted) {
        fs::create_directories(pointOf(drive_));
        // The leading slash is cut off because joining an absolute path would replace the folder:
        // "/z.txt" has to become "z.txt" to land inside it.
        std::ofstream(pointOf(drive_) / path.substr(1)) << path;
      }
    }
    transfers_ = std::make_unique<BrowserDragAndDrop>(*browser_, *model_, executor_, *workers_);
    shown_ = std::make_unique<testing::RealBrowserWindow>(*browser_, *model_);
    // Connected before the drive is selected, so the window is complete by the time the listing
    // arrives.
    BrowserDragDrop::connect(*shown_->window, *transfers_, runTo());
    browser_->selectDrive(model_->catalog.drives.get()[0]);
    ASSERT_TRUE(settle());
  }
  // Runs a task to its end on the test's loop, without moving the clock.
  DragMimeData::Wait runTo() {
    // The wait returns only when the task is done, so the caller can keep the task as a local. A
    // task that sleeps on the test's clock needs a wait that advances it, as in the failed mount
    // test.
    return [this](MainTask& task) {
      task.start(executor_, *workers_);
      runUntil([&] { return task.done(); });
    };
  }
  // Sends a drag-enter with `mime` to the window; whether it was accepted.
  bool enter(QMimeData& mime) {
    QDragEnterEvent event(QPoint(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the answer can be read from the event straight
    // afterwards.
    QApplication::sendEvent(shown_->window.get(), &event);
    return event.isAccepted();
  }
  bool drop(QMimeData& mime) {
    QDropEvent event(QPointF(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shown_->window.get(), &event);
    return event.isAccepted();
  }
  bool atService(const std::string& path) const {
    // The service double reports a missing path by throwing, which becomes false here so that the
    // check can be polled. Other exceptions still reach the test.
    try {
      service_->model().entry(drive_, path);
      return true;
    } catch (const kessa::testing::ServiceError&) {
      return false;
    }
  }

  std::unique_ptr<BrowserDragAndDrop> transfers_;
  std::unique_ptr<testing::RealBrowserWindow> shown_;
};

TEST_F(DragAndDropTest, TheDragsURLsAreWorkedOutOnlyWhenAskedInDisplayOrder) {
  // A space, a "#" and a non-ASCII letter each need escaping in a URL; an unescaped "#" would cut
  // the path off as a fragment.
  const std::string odd = "/a b#\u00fc.txt";
  show({"/z.txt", odd});
  DragMimeData mime(transfers_->items({"/z.txt", odd, "/elsewhere/gone.txt"}), runTo());
  // Offering the formats must cost nothing, so the count is still 0 before the first request for
  // data.
  EXPECT_EQ(mime.asks(), 0);
  EXPECT_EQ(mime.formats(), QStringList{"text/uri-list"});
  EXPECT_TRUE(mime.hasFormat("text/uri-list"));
  ASSERT_EQ(mime.items().size(), 2u) << "an id not on show gives no item";

  const QList<QUrl> urls = mime.urls();
  ASSERT_EQ(urls.size(), 2);
  // The odd name comes first although "/z.txt" was passed first: the order is that of the display,
  // not of the request.
  EXPECT_EQ(urls[0].toLocalFile().toStdString(), (pointOf(drive_) / odd.substr(1)).string());
  EXPECT_EQ(urls[1].toLocalFile().toStdString(), (pointOf(drive_) / "z.txt").string());
  // The bytes a receiver reads name the same file.
  const QList<QByteArray> lines = mime.data("text/uri-list").trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(QUrl(QString::fromUtf8(lines[0].trimmed())).toLocalFile(), urls[0].toLocalFile());
  EXPECT_TRUE(fs::exists(urls[0].toLocalFile().toStdString()));
  EXPECT_GE(mime.asks(), 2) << "every ask works the URLs out again";
}

TEST_F(DragAndDropTest, AskingAfterTheConnectionChangedFailsWithTheModelsError) {
  show({"/z.txt"}, false);  // nothing mounted, so the connection may change
  // The items are taken under the old connection, so the change below happens between the drag's
  // start and the request for its data.
  DragMimeData mime(transfers_->items({"/z.txt"}), runTo());
  const auto before = model_->session.client.get();
  connect(*model_, newToken());
  // Makes sure the client really was replaced; otherwise the empty list below would have another
  // cause.
  ASSERT_NE(model_->session.client.get(), before);
  EXPECT_TRUE(mime.urls().isEmpty());
  EXPECT_EQ(model_->surfaces.error.get(), std::string(KessaModel::kDragConnectionChanged));
}

TEST_F(DragAndDropTest, ADriveThatCannotMountFailsTheAskAndTheDragStartsTheMount) {
  show({"/z.txt"}, false);
  // Set after show(), so that the mount is started by the drag and not while the window is being
  // set up.
  model_->catalog.mountAvailable.set(true);
  transfers_->dragBegan();
  EXPECT_TRUE(browser_->state.draggingFiles.get());
  ASSERT_NE(standIn_, nullptr) << "the drag's start mounts the drive";
  EXPECT_EQ(standIn_->starts, 1);
  standIn_->fail("The helper stopped.");
  model_->catalog.mountStates.set(
      {{drive_, ModelCatalog::kMountFailed}});  // as the model's poll records it
  // This wait moves the clock by one sleep interval per round, so the task's pauses run out
  // without real waiting.
  DragMimeData mime(transfers_->items({"/z.txt"}), [this](MainTask& task) {
    task.start(executor_, *workers_);
    while (!task.done()) executor_.advance(KessaModel::kDragSleepSeconds);
  });
  EXPECT_TRUE(mime.urls().isEmpty());
  EXPECT_EQ(model_->surfaces.error.get(), std::string(KessaModel::kDragUnavailable));
  // The dragging flag is cleared at the end even though the drag delivered nothing.
  transfers_->dragEnded();
  EXPECT_FALSE(browser_->state.draggingFiles.get());
}

TEST_F(DragAndDropTest, DroppedFilesGoToTheFolderOnShowAtTheDropInOneCall) {
  show({});
  service_->model().addFolder(drive_, "/Projects");
  // The folder was added directly at the service, so the listing must be fetched again before it
  // can be opened.
  browser_->reload(false, true);
  ASSERT_TRUE(settle());
  browser_->open(entryAt(drive_, "/Projects"));
  ASSERT_TRUE(settle());
  const fs::path local = folder_.path() / "outside";
  fs::create_directories(local);
  std::ofstream(local / "one.txt") << "one";
  std::ofstream(local / "two.txt") << "two";
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((local / "one.txt").string())),
                QUrl::fromLocalFile(QString::fromStdString((local / "two.txt").string()))});
  ASSERT_TRUE(enter(mime));
  ASSERT_TRUE(drop(mime));
  // Two files in one drop count as one reception.
  EXPECT_EQ(browser_->state.receivingDrops.get(), 1);
  // The target has to be fixed at the drop: if it were read later, the files would go to the
  // second drive.
  browser_->selectDrive(model_->catalog.drives.get()[1]);  // browsed away at once
  ASSERT_TRUE(runUntil([&] { return transfers_->runningForTesting() == 0; }));
  EXPECT_EQ(browser_->state.receivingDrops.get(), 0);
  EXPECT_EQ(model_->imports().jobs().size(), 2u);
  // The reception ends once the jobs are queued, while the imports themselves may still be
  // running, hence the polling.
  EXPECT_TRUE(kessa::testing::eventually(
      [&] { return atService("/Projects/one.txt") && atService("/Projects/two.txt"); }, 60));
}

TEST_F(DragAndDropTest, AnythingButLocalFilesIsNothingReceived) {
  show({});
  QMimeData mime;
  mime.setUrls({QUrl("https://example.com/file.txt")});
  // A web URL is still accepted at enter and at drop; that there is nothing local in it shows up
  // later, as an error and no jobs.
  ASSERT_TRUE(enter(mime));
  ASSERT_TRUE(drop(mime));
  ASSERT_TRUE(runUntil([&] { return transfers_->runningForTesting() == 0; }));
  EXPECT_EQ(model_->surfaces.error.get(), std::string(BrowserDragAndDrop::kNothingReceived));
  EXPECT_TRUE(model_->imports().jobs().empty());
}

TEST_F(DragAndDropTest, DropsAreRefusedAtEnterDuringTheOwnDragWithoutConnectionOrDrive) {
  show({});
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/etc/hostname")});
  struct Case {
    const char* name;
    std::function<void()> pose;
    std::function<void()> undo;
  };
  // Kept so that the undo step puts the same client back.
  const auto client = model_->session.client.get();
  const Case cases[] = {
      {"own drag", [&] { browser_->state.draggingFiles.set(true); },
       [&] { browser_->state.draggingFiles.set(false); }},
      {"no connection", [&] { model_->session.client.set(nullptr); },
       [&] { model_->session.client.set(client); }},
      {"no drive", [&] { model_->catalog.selectedDrive.set(""); },
       [&] { model_->catalog.selectedDrive.set(drive_); }},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    refused.pose();
    EXPECT_FALSE(enter(mime));
    // A drop is sent even after the refused enter, so the drop handler has to check the conditions
    // for itself.
    EXPECT_FALSE(drop(mime));
    refused.undo();
  }
  EXPECT_EQ(browser_->state.receivingDrops.get(), 0);
  EXPECT_TRUE(enter(mime)) << "taken again once all is back";
}

}  // namespace
}  // namespace varnex
