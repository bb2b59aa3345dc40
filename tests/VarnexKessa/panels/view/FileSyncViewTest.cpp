// The upload status panel offscreen over the real model: absent with nothing to tell, its rows
// (a failed upload's detail in the danger colour, a bar or the spinner, the bar drawn to the
// share of a file's bytes sent), the header collapsing and expanding it with its chevron, the
// review button opening the saved-changes sheet, and status lines too long for the panel ending
// after a whole word with an ellipsis.
#include <gtest/gtest.h>

#include <QTest>

#include "KessaCore/journal/FileSyncActivity.h"
#include "VarnexKessa/panels/view/ElidedLabel.h"
#include "VarnexKessa/panels/view/FileSyncView.h"
#include "VarnexKessa/panels/view/PanelHeader.h"
#include "VarnexKessa/panels/view/ProgressLine.h"
#include "VarnexKessa/shell/BusySpinner.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

using Item = kessa::FileSyncActivity::Item;

class FileSyncViewTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    testing::offscreenApp();
    ModelFixture::SetUp();
  }
  static Item item(std::string id, std::int64_t total, std::int64_t acknowledged, bool active,
                   bool failed) {
    Item made;
    made.id = made.name = std::move(id);
    made.total = total;
    made.acknowledged = acknowledged;
    made.active = active;
    made.failed = failed;
    return made;
  }
};

TEST_F(FileSyncViewTest, RowsHeaderAndReviewButtonApplyThePanel) {
  auto model = makeModel();
  QWidget window;
  auto* view = new FileSyncView(*model, &window);
  window.resize(320, 600);
  window.show();
  EXPECT_FALSE(view->isVisibleTo(&window));

  model->network.fileSyncItems.set({item("sending", 4000, 1000, true, false),
                                    item("empty", 0, 0, true, false),
                                    item("broken", 10, 0, false, true)});
  ASSERT_TRUE(view->isVisibleTo(&window));
  EXPECT_EQ(view->header().titleLabel().text(), "Changes need attention");
  EXPECT_EQ(view->header().symbol(), "exclamationmark.circle");
  ASSERT_EQ(view->rows().size(), 3u);
  EXPECT_EQ(view->rows()[0]->findChildren<ProgressLine*>().size(), 1u);
  EXPECT_EQ(view->rows()[0]->findChildren<ProgressLine*>()[0]->fraction(), 0.25);
  EXPECT_EQ(view->rows()[1]->findChildren<BusySpinner*>().size(), 1u);
  EXPECT_TRUE(view->rows()[2]->findChildren<ProgressLine*>().empty());
  bool dangerLine = false;
  for (ElidedLabel* label : view->rows()[2]->findChildren<ElidedLabel*>())
    if (label->fullText() == "Upload failed. Save the file again to retry.")
      dangerLine = label->palette().color(QPalette::WindowText) == Theme::current().danger;
  EXPECT_TRUE(dangerLine);
  EXPECT_FALSE(view->reviewButton().isVisibleTo(&window));  // nothing saved waits

  EXPECT_TRUE(view->header().expanded());
  QTest::mouseClick(&view->header(), Qt::LeftButton);
  EXPECT_FALSE(view->header().expanded());
  EXPECT_TRUE(view->rows().empty());

  QTest::mouseClick(&view->header(), Qt::LeftButton);
  model->saved.savedChangesIssue.set("The journal could not be read.");
  ASSERT_TRUE(view->reviewButton().isVisibleTo(&window));
  QTest::mouseClick(&view->reviewButton(), Qt::LeftButton);
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  EXPECT_TRUE(view->header().expanded());
}

TEST_F(FileSyncViewTest, AFilesBarIsFilledByTheShareOfItsBytesSent) {
  struct Case {
    std::int64_t total, sent;
  };
  const Case cases[] = {{400'000'000, 100'000'000}, {400'000'000, 200'000'000}, {3000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto model = makeModel();
    QWidget window;
    auto* view = new FileSyncView(*model, &window);
    window.resize(320, 600);
    window.show();
    // The record as the replay keeps it for a file of many changes: all of them to send.
    kessa::FileSyncActivity activity(std::nullopt);
    activity.begin("drive:inode", "big.bin", c.total, true);
    activity.acknowledge("drive:inode", c.sent);
    model->network.fileSyncItems.set(activity.snapshot());
    ASSERT_EQ(view->rows().size(), 1u);
    const auto bars = view->rows()[0]->findChildren<ProgressLine*>();
    ASSERT_EQ(bars.size(), 1u);
    const double fraction = static_cast<double>(c.sent) / static_cast<double>(c.total);
    EXPECT_DOUBLE_EQ(bars[0]->fraction(), fraction);
    // What is drawn: the ink fills that share of the track from its leading edge, and no more.
    const QImage drawn = bars[0]->grab().toImage();
    const int middle = drawn.height() / 2;
    int filled = 0;
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.pixelColor(x, middle) == Theme::current().ink) ++filled;
    EXPECT_NEAR(filled, fraction * drawn.width(), 2.0);
    EXPECT_NE(drawn.pixelColor(drawn.width() - 1, middle), Theme::current().ink);
  }
}

TEST_F(FileSyncViewTest, AStatusLineTooLongEndsAfterAWholeWord) {
  const QFontMetrics metrics(Theme::font(11));
  const QString line = "Uploading changes \u00b7 250 bytes of 1.0 kB sent";
  struct Case {
    int width;
    QString shown;
  };
  const QString ellipsis(QChar(0x2026));
  const Case cases[] = {
      {metrics.horizontalAdvance(line), line},
      {metrics.horizontalAdvance("Uploading changes" + ellipsis), "Uploading changes" + ellipsis},
      // The stop after a word is left out with what follows it.
      {metrics.horizontalAdvance("Uploading changes \u00b7 250" + ellipsis) - 1,
       "Uploading changes" + ellipsis},
      {metrics.horizontalAdvance("Uploading" + ellipsis), "Uploading" + ellipsis},
      {metrics.horizontalAdvance("Upl"), ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(ElidedLabel::wordsThatFit(line, metrics, c.width), c.shown);
  }

  // A row's status line is such a label.
  auto model = makeModel();
  QWidget window;
  auto* view = new FileSyncView(*model, &window);
  window.show();
  Item durable = item("kept.txt", 10, 0, false, true);
  durable.durable = true;
  model->network.fileSyncItems.set({durable});
  const auto lines = view->findChildren<ElidedLabel*>("status");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->fullText(), "Saved on this computer. Review pending changes.");
  // Narrower than its line, it ends after "computer", its full stop left out.
  ElidedLabel narrow(nullptr, ElidedLabel::Ending::words);
  narrow.setFont(lines[0]->font());
  narrow.setFullText(lines[0]->fullText());
  narrow.resize(QFontMetrics(narrow.font()).horizontalAdvance("Saved on this computer" + ellipsis),
                20);
  narrow.show();
  EXPECT_EQ(narrow.shownText(), "Saved on this computer" + ellipsis);
}

TEST_F(FileSyncViewTest, AHeaderTitleWiderThanTheCardEndsAfterAWholeWord) {
  auto model = makeModel();
  QWidget window;
  auto* view = new FileSyncView(*model, &window);
  window.resize(320, 600);
  window.show();
  model->network.traffic.set({.uploadRate = 94});
  model->network.fileSyncItems.set({item("sending", 4000, 1000, true, false)});
  ASSERT_TRUE(view->isVisibleTo(&window));
  view->setFixedWidth(230);
  QCoreApplication::processEvents();
  const ElidedLabel& title = view->header().titleLabel();
  const QString full = title.fullText();
  ASSERT_TRUE(full.endsWith("94 bytes/s")) << full.toStdString();
  const QString shown = title.shownText();
  const QString ellipsis(QChar(0x2026));
  ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
  const QString kept = shown.chopped(1);
  EXPECT_TRUE(full.startsWith(kept)) << shown.toStdString();
  EXPECT_EQ(full.at(kept.size()), QChar(' ')) << shown.toStdString();  // a whole word
  EXPECT_LE(QFontMetrics(title.font()).horizontalAdvance(shown), title.width());
}

}  // namespace
}  // namespace varnex
