// The download strip offscreen over the real model: which of its parts each state of the transfer
// slot shows, the name kept on one line by eliding its middle, a long message wrapped whole, and
// the dismiss button found by its accessible name.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "VarnexKessa/panels/view/ElidedLabel.h"
#include "VarnexKessa/panels/view/FileExportView.h"
#include "VarnexKessa/panels/view/ProgressLine.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

// Drives the strip through two model values, the running export and the message, and reads the
// widgets back afterwards. No event loop runs between setting a value and checking what is
// visible, so the view has to follow both values synchronously. In each test the model is declared
// before the view or its window, so the view is destroyed first and never outlives the model it
// refers to.
class FileExportViewTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    testing::offscreenApp();
    ModelFixture::SetUp();
  }
};

TEST_F(FileExportViewTest, TheStripShowsThePartsOfEachState) {
  struct Case {
    const char* what;
    std::optional<FileExportState> running;
    std::optional<std::string> message;
    bool strip, progress, preparing, bar, finishing, messageCard;
  };
  // The cases run in order on one view, so each also checks that the parts of the case before it
  // are put away. A third field of -1 gives the preparing row and no bar. With 0 of 0 the bar and
  // the finishing label show together, while 4 of 10 leaves the label out. The "older" message
  // stays hidden because a running export takes precedence over it.
  const Case cases[] = {
      {"hidden", std::nullopt, std::nullopt, false, false, false, false, false, false},
      {"preparing", FileExportState{"j", "Photos", -1, 0, false}, std::nullopt, true, true, true,
       false, false, false},
      {"empty file", FileExportState{"j", "e", 0, 0, false}, "older", true, true, false, true, true,
       false},
      {"running", FileExportState{"j", "e", 10, 4, true}, std::nullopt, true, true, false, true,
       false, false},
      {"ended", std::nullopt, "Saved e", true, false, false, false, false, true},
  };
  auto model = makeModel();
  QWidget window;
  auto* view = new FileExportView(*model, &window);
  window.resize(340, 200);
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model->transfers.fileExport.set(c.running);
    model->transfers.fileExportMessage.set(c.message);
    EXPECT_EQ(view->isVisibleTo(&window), c.strip);
    EXPECT_EQ(view->progressCard().isVisibleTo(&window), c.progress);
    EXPECT_EQ(view->preparingRow().isVisibleTo(&window), c.preparing);
    EXPECT_EQ(view->bar().isVisibleTo(&window), c.bar);
    EXPECT_EQ(view->bytesLabel().isVisibleTo(&window), c.bar);
    EXPECT_EQ(view->finishingLabel().isVisibleTo(&window), c.finishing);
    EXPECT_EQ(view->messageCard().isVisibleTo(&window), c.messageCard);
  }
}

TEST_F(FileExportViewTest, ALongNameStaysOnOneLineAndALongMessageWrapsWhole) {
  auto model = makeModel();
  FileExportView view(*model);
  view.resize(320, 200);
  view.show();
  const std::string name = "a-very-long-holiday-photograph-name-from-the-summer-of-2024.jpg";
  model->transfers.fileExport.set(FileExportState{"j", name, 100, 0, false});
  // The label elides to its laid-out width, so pending layout events have to run before the shown
  // text is read.
  QApplication::processEvents();
  const QString shown = view.titleLabel().shownText();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_TRUE(shown.startsWith("Saving a-")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("2024.jpg"));
  EXPECT_EQ(view.titleLabel().fullText().toStdString(), "Saving " + name);

  const std::string sentence(400, 'x');
  // The export is cleared first, since a running one would keep the message card hidden.
  model->transfers.fileExport.set(std::nullopt);
  model->transfers.fileExportMessage.set(sentence);
  EXPECT_TRUE(view.messageLabel().wordWrap());
  EXPECT_EQ(view.messageLabel().text().toStdString(), sentence);
}

TEST_F(FileExportViewTest, TheDismissButtonClearsTheMessage) {
  auto model = makeModel();
  FileExportView view(*model);
  view.show();
  model->transfers.fileExportMessage.set("Saved e");
  IconButton* dismiss = nullptr;
  // The button is looked up by the name a screen reader would announce, so renaming it there
  // breaks this test.
  for (IconButton* button : view.findChildren<IconButton*>())
    if (button->accessibleName() == "Dismiss download status") dismiss = button;
  ASSERT_NE(dismiss, nullptr);
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(model->transfers.fileExportMessage.get(), std::nullopt);
  // The view has no parent here, so its own hidden flag tells whether the strip is gone.
  EXPECT_TRUE(view.isHidden());
}

}  // namespace
}  // namespace varnex
