// A change of appearance repaints every window the app has open, over the model's fixture: the
// browser's workspace connected to the service double with its activity cards on show (uploads,
// a download, the import queue) and the status panel open beside it. Each panel is drawn light,
// switched to dark, drawn again, and switched back: its fill turns to the other palette's colour
// of the same name, and no patch of it keeps a colour only the first palette has.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>
#include <set>
#include <string>

#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/BrowserToolbar.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/SidebarView.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/panels/view/FileExportView.h"
#include "VarnexKessa/panels/view/FileSyncView.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/WorkspaceFixture.h"

namespace varnex::testing {
namespace {

// The colour most of `picture`'s pixels have: the panel's own fill.
QRgb fill(const QImage& picture) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) | 0xff000000u];
  QRgb most = 0;
  int seen = 0;
  for (const auto& [colour, count] : counts)
    if (count > seen) std::tie(most, seen) = std::tie(colour, count);
  return most;
}

// The pixels of `picture` amid a 3 x 3 patch of one colour that `from`'s palette has and `to`'s
// has not: a patch of the old palette left behind. (A lone pixel of such a colour may be a glyph's
// edge, blended by the antialiasing.)
int strayPixels(const QImage& picture, Appearance from, Appearance to) {
  const auto colours = [](Appearance appearance) {
    const Palette& p = Theme::palette(appearance);
    std::set<QRgb> all;
    for (const QColor& colour : {p.background, p.panel, p.ink, p.muted, p.line, p.input, p.selected,
                                 p.accent, p.onAccent, p.danger})
      all.insert(colour.rgb());
    return all;
  };
  std::set<QRgb> stray = colours(from);
  for (QRgb kept : colours(to)) stray.erase(kept);
  const auto at = [&](int x, int y) { return picture.pixel(x, y) | 0xff000000u; };
  int found = 0;
  for (int y = 1; y + 1 < picture.height(); ++y) {
    for (int x = 1; x + 1 < picture.width(); ++x) {
      if (!stray.contains(at(x, y))) continue;
      bool patch = true;
      for (int dy = -1; dy <= 1 && patch; ++dy)
        for (int dx = -1; dx <= 1 && patch; ++dx) patch = at(x + dx, y + dy) == at(x, y);
      found += patch;
    }
  }
  return found;
}

class WorkspaceAppearanceTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    Theme::setAppearance(Appearance::light);
  }
  void TearDown() override { Theme::setAppearance(Appearance::light); }
};

TEST_F(WorkspaceAppearanceTest, EveryPanelOfTheWorkspaceAndTheStatusPanelTakesTheNewPalette) {
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  BrowserWindowView* window = window_;
  poseActivityCards();
  StatusPopover status(*model_, imports_, {});
  status.show();

  const std::map<std::string, QWidget*> panels = {
      {"sidebar", &window->sidebar()},
      {"breadcrumbs", &window->breadcrumbs()},
      {"toolbar", &window->toolbar()},
      {"upload card", window->findChild<FileSyncView*>()},
      {"download card", window->findChild<FileExportView*>()},
      {"import card", window->findChild<ImportQueueView*>()},
      {"status panel", &status},
  };
  for (const auto& [name, panel] : panels) {
    ASSERT_NE(panel, nullptr) << name;
    ASSERT_TRUE(runUntil([&] {
      QApplication::processEvents();  // the layouts
      return panel->isVisible() && !panel->size().isEmpty();
    })) << name;
  }
  const auto pictures = [&] {
    QApplication::processEvents();
    std::map<std::string, QImage> drawn;
    for (const auto& [name, panel] : panels) drawn[name] = panel->grab().toImage();
    return drawn;
  };

  std::map<std::string, QImage> before = pictures();
  for (Appearance to : {Appearance::dark, Appearance::light}) {
    const Appearance from = Theme::appearance();
    Theme::setAppearance(to);
    const std::map<std::string, QImage> after = pictures();
    for (const auto& [name, drawn] : after) {
      SCOPED_TRACE(name + (to == Appearance::dark ? " to dark" : " to light"));
      const QColor was = QColor::fromRgb(fill(before.at(name)));
      EXPECT_EQ(QColor::fromRgb(fill(drawn)), Theme::follow(was, from, to))
          << "was " << was.name().toStdString();
      EXPECT_EQ(strayPixels(drawn, from, to), 0)
          << "of " << drawn.width() * drawn.height() << " pixels";
    }
    before = after;
  }
}

}  // namespace
}  // namespace varnex::testing
