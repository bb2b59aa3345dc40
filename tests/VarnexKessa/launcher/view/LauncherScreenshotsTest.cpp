// The launcher's and the status panel's named states drawn light and dark over the model's
// fixture, each checked for its size and saved as a PNG in $KESSA_SCREENSHOTS when it is set
// (launcher-collapsed, launcher-rows-notice, launcher-scrolled, status-0 … status-5,
// mount-setup; each -light and -dark), for review by eye.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "VarnexKessa/launcher/view/MountSetupView.h"
#include "VarnexKessa/launcher/view/ResultList.h"
#include "VarnexKessa/screenshots/LauncherShots.h"
#include "VarnexKessa/screenshots/Pictures.h"
#include "tests/VarnexKessa/launcher/view/ViewFixture.h"

namespace varnex::testing {
namespace {

// Draws the search panel, the status popover and the mount setup sheet in fixed states, once per
// appearance, and checks the size of each picture. Each state is set up through the launcher or
// the model, then shoot lays the widget out, draws it and returns the image for the check. The
// states share launcher_, panel_ and model_, so each pass rebuilds or clears them in a fixed
// order.
class LauncherScreenshotsTest : public ViewFixture {
 protected:
  // `widget` drawn as kessa-screenshots draws it, and saved.
  QImage shoot(QWidget& widget, const std::string& name) {
    settleQt();
    widget.adjustSize();
    // Settled again because the resize itself can queue layout events that must run before
    // drawing.
    settleQt();
    const QImage picture = drawPicture(widget);
    if (const char* folder = std::getenv("KESSA_SCREENSHOTS")) {
      std::filesystem::create_directories(folder);
      picture.save(QString::fromStdString(pictureFile(folder, name).string()));
    }
    return picture;
  }
};

TEST_F(LauncherScreenshotsTest, EveryStateLightAndDark) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Theme::setAppearance(appearance);
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    {
      buildPanel(rows(20));
      panel_->showPanel();
      EXPECT_EQ(shoot(*panel_, "launcher-collapsed").size(), QSize(711, 66));

      // The panel goes first: it was built over *launcher_, and the next assignment destroys that
      // launcher.
      panel_.reset();
      launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, rows(3));
      panel_ =
          std::make_unique<SearchPanel>(*launcher_, *model_, PanelFactory::withAccountSheets());
      panel_->showPanel();
      launcher_->setQuery("row");
      ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 3; }));
      launcher_->move(+1);
      // 142 for the base, 147 for three rows and 30 for the notice make 319.
      EXPECT_EQ(shoot(*panel_, "launcher-rows-notice").size(), QSize(711, 142 + 3 * 49 + 30));

      panel_.reset();
      launcher_ = std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, rows(20));
      panel_ =
          std::make_unique<SearchPanel>(*launcher_, *model_, PanelFactory::withAccountSheets());
      panel_->showPanel();
      launcher_->setQuery("row");
      ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 20; }));
      // Twelve steps from row 0 select row 12, well below the eight rows that fit, so the list has
      // to scroll.
      for (int i = 0; i < 12; ++i) launcher_->move(+1);
      settleQt();
      ResultList& list = panel_->view().list();
      EXPECT_TRUE(list.viewport()->rect().contains(list.rowRect(12)));
      // The height stops growing at eight rows: 142 + 8 * 49 + 30 = 564.
      EXPECT_EQ(shoot(*panel_, "launcher-scrolled").size(), QSize(711, 564));
      panel_.reset();
      launcher_.reset();
    }
    for (int count : {0, 1, 2, 5}) {
      // Zero relies on the model having no drives yet, so it must come first.
      if (count > 0) model_->catalog.drives.set(sampleDrives(count));
      StatusPopover popover(*model_, imports_, {});
      const QImage picture = shoot(popover, "status-" + std::to_string(count));
      EXPECT_EQ(picture.width(), StatusPopover::kWidth);
      EXPECT_EQ(popover.state().driveListHeight, StatusPanelPresenter::driveListHeight(count));
    }
    {
      MountSetupView sheet(*model_, true, {});
      EXPECT_EQ(sheet.extensionElements(), nullptr);
      EXPECT_EQ(shoot(sheet, "mount-setup").width(), MountSetupView::kWidth);
    }
    // Drops the five sample drives, so that the next appearance starts from a new model.
    model_.reset();
  }
  // The appearance is set on Theme, not on a widget, and would outlast this test.
  Theme::setAppearance(Appearance::light);
}

}  // namespace
}  // namespace varnex::testing
