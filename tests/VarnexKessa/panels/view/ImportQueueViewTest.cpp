// The import panel offscreen over the real import queue against the service double: absent while
// the queue is empty, 410 wide expanded and 235 collapsed by its header, a row's Retry clicked
// where the row paints it, the list held at 230 high and scrolling once the jobs outgrow it, and
// Clear finished emptying it.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "VarnexKessa/panels/view/ImportRowDelegate.h"
#include "VarnexKessa/panels/view/PanelHeader.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/Files.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::Fault;
using kessa::testing::FaultPlan;

// Puts real files into the import queue, lets it run against the service double, and reads the
// panel once the queue has reached the awaited state. Progress is asynchronous, so the tests wait
// with runUntil on the jobs or on the presenter's state before they look at a widget. The panel
// belongs to a window local to the test, which is destroyed before TearDown releases the model.
class ImportQueueViewTest : public testing::ModelFixture {
 protected:
  ImportQueueViewTest() : ModelFixture("/proc/self/mountinfo", true) {}
  void SetUp() override {
    testing::offscreenApp();
    ModelFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
    connect(*model_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no model yet. Otherwise the queue is
    // told to prepare for quitting while the model still exists.
    if (model_) imports_.prepareForQuit();
    model_.reset();
  }
  void import(const std::string& name) {
    const fs::path path = folder_.path() / "src" / name;
    fs::create_directories(path.parent_path());
    kessa::testing::writeFile(path, "content", 0644);
    model_->imports().enqueue({path}, driveIds_[0], "/", *model_->session.importClient());
  }
  bool allComplete() const {
    const auto jobs = imports_.jobs();
    // all_of is true for an empty range, so without the first test a queue that has not started
    // would count as complete.
    return !jobs.empty() && std::all_of(jobs.begin(), jobs.end(), [](const kessa::ImportJob& job) {
      return job.state == kessa::ImportJob::State::complete;
    });
  }

  std::unique_ptr<KessaModel> model_;
};

TEST_F(ImportQueueViewTest, TheHeaderResizesThePanelAndARowsRetryIsClickedWhereItIsPainted) {
  QWidget window;
  auto* view = new ImportQueueView(*model_, &window);
  window.resize(600, 700);
  window.show();
  EXPECT_FALSE(view->isVisibleTo(&window));

  // The fault is set before the import so that it meets the first content write. Nothing removes
  // it later, yet the retry below succeeds, so it must not refuse that second write.
  service_->inject(FaultPlan::kContentWrite, Fault::error(403, "Not allowed."));
  import("refused.txt");
  ASSERT_TRUE(runUntil(
      [&] { return view->presenter().state().title == ImportQueueTexts::kNeedsAttention; }));
  ASSERT_TRUE(view->isVisibleTo(&window));
  EXPECT_EQ(view->width(), 410);
  EXPECT_TRUE(view->list().isVisibleTo(&window));
  EXPECT_EQ(view->list().model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
            "Import refused.txt");

  QTest::mouseClick(&view->header(), Qt::LeftButton);
  EXPECT_EQ(view->width(), 235);
  EXPECT_FALSE(view->list().isVisibleTo(&window));
  EXPECT_TRUE(view->header().accessibleName().endsWith(", expand"));
  QTest::mouseClick(&view->header(), Qt::LeftButton);
  EXPECT_EQ(view->width(), 410);
  // Expanding the panel changes the list's geometry, so the layout has to settle before the row's
  // rectangle is read.
  QApplication::processEvents();

  // Retry is painted by the row delegate and is no widget of its own. Its rectangle is computed
  // from the row's visual rectangle, in viewport coordinates, which is why the click goes to the
  // viewport and not to the list.
  const QModelIndex first = view->list().model()->index(0, 0);
  const std::optional<QRect> retry = view->rows().buttonRect(view->list().visualRect(first), first,
                                                             ImportQueueTexts::Button::retry);
  ASSERT_TRUE(retry);
  QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, retry->center());
  ASSERT_TRUE(
      runUntil([&] { return allComplete() && view->presenter().state().title == "Imports"; }));
  EXPECT_TRUE(view->clearFinishedButton().isVisibleTo(&window));
  EXPECT_FALSE(view->cancelAllButton().isVisibleTo(&window));
}

TEST_F(ImportQueueViewTest, TheListStopsAt230HighAndScrolls) {
  QWidget window;
  auto* view = new ImportQueueView(*model_, &window);
  window.resize(600, 900);
  window.show();
  for (int n = 0; n < 8; ++n) import("file" + std::to_string(n) + ".txt");
  ASSERT_TRUE(runUntil([&] { return imports_.jobs().size() == 8 && allComplete(); }));
  // The jobs being complete does not show that the list has caught up, so its row count is awaited
  // separately before the height is measured.
  ASSERT_TRUE(runUntil([&] { return view->list().model()->rowCount() == 8; }));
  QApplication::processEvents();
  EXPECT_EQ(view->list().height(), ImportQueuePresenter::kListHeight);
  EXPECT_GT(view->list().verticalScrollBar()->maximum(), 0);

  QTest::mouseClick(&view->clearFinishedButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !view->presenter().state().visible; }));
  EXPECT_FALSE(view->isVisibleTo(&window));
}

}  // namespace
}  // namespace varnex
