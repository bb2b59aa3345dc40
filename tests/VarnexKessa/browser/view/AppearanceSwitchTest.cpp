// A change of appearance repaints every open window at once: the browser's window over a scripted
// presenter and a sheet over it, drawn light, switched to dark, and compared panel by panel with
// the same window built dark, so no panel keeps a colour of the other palette.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include "VarnexKessa/browser/ScriptedBrowserPresenter.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BrowserToolbar.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/DeleteConfirmation.h"
#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/SidebarView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

// The windows on show and their panels, as drawn now.
struct Scene {
  explicit Scene(ScriptedBrowserPresenter& presenter)
      : window(std::make_unique<BrowserWindowView>(presenter, PreviewSource{})) {
    window->resize(1120, 740);
    window->refresh();
    window->show();
    question = new DeleteConfirmation(*window, {entry("/a.txt")});
    question->show();
  }
  ~Scene() { delete question; }

  std::map<std::string, QImage> pictures() const {
    QCoreApplication::processEvents();
    return {{"sidebar", window->sidebar().grab().toImage()},
            {"breadcrumbs", window->breadcrumbs().grab().toImage()},
            {"toolbar", window->toolbar().grab().toImage()},
            {"file area", window->fileArea().grab().toImage()},
            {"column", window->scrollArea().widget()->grab().toImage()},
            {"sheet", question->grab().toImage()},
            {"primary button", question->deleteButton().grab().toImage()}};
  }

  std::unique_ptr<BrowserWindowView> window;
  DeleteConfirmation* question;
};

class AppearanceSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::browserApp();
    Theme::setAppearance(Appearance::light);
    presenter.state.connected = true;
    presenter.state.drives = {{"d1", "Work", true, "Mounted"},
                              {"d2", "Archive", false, "Not mounted"}};
    presenter.state.selectedDrive = "d1";
    presenter.state.selectedName = "Work";
    presenter.state.directory = "/Reports";
    presenter.state.visible = {entry("/Reports/Q1", "directory"), entry("/Reports/a.txt"),
                               entry("/Reports/b.pdf")};
    presenter.state.selection.ids = {entry("/Reports/a.txt").id()};
  }
  void TearDown() override { Theme::setAppearance(Appearance::light); }

  ScriptedBrowserPresenter presenter;
};

TEST_F(AppearanceSwitchTest, EveryPanelOfEveryOpenWindowTakesTheNewPaletteAtOnce) {
  Scene open(presenter);
  const auto before = open.pictures();
  Theme::setAppearance(Appearance::dark);
  const auto after = open.pictures();
  Scene fresh(presenter);
  const auto built = fresh.pictures();

  for (const auto& [panel, light] : before) {
    SCOPED_TRACE(panel);
    const QImage& switched = after.at(panel);
    const QImage& dark = built.at(panel);
    ASSERT_EQ(switched.size(), dark.size());
    // A pixel inside its edge: the panel's own fill, in the other palette's colour of its name.
    const QPoint inside(4, switched.height() / 2);
    EXPECT_NE(switched.pixelColor(inside), light.pixelColor(inside));
    EXPECT_EQ(switched.pixelColor(inside),
              Theme::follow(light.pixelColor(inside), Appearance::light, Appearance::dark));
    // And the whole panel as the one built in the dark appearance draws it.
    int differing = 0;
    for (int y = 0; y < dark.height(); ++y)
      for (int x = 0; x < dark.width(); ++x) differing += switched.pixel(x, y) != dark.pixel(x, y);
    EXPECT_EQ(differing, 0) << "of " << dark.width() * dark.height() << " pixels";
  }
  // The sheet's primary button reads in the dark: its fill stands apart from the sheet's.
  const QImage& button = after.at("primary button");
  EXPECT_NE(button.pixelColor(4, button.height() / 2), Theme::current().panel);
}

}  // namespace
}  // namespace varnex
