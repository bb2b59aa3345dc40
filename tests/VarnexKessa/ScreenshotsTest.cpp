// The real kessa-screenshots program renders every state of the first windows, the account
// sheets, the launcher, the status panel and the mount setup sheet, light and dark, at their sizes;
// samples of the pictures show each appearance's own colours, the error in the danger colour, and a
// dark primary pill whose text stands out from its light fill.
#include <gtest/gtest.h>

#include <QImage>

#include "VarnexKessa/account/views/AccessKeysView.h"
#include "VarnexKessa/account/views/EditView.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/launcher/views/MountSetupView.h"
#include "VarnexKessa/shell/launcher/views/StatusPopover.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {
namespace {

// The pixels of `image` within `tolerance` of `colour`.
int count(const QImage& image, const QColor& colour, QRect area = {}, int tolerance = 6) {
  if (area.isNull()) area = image.rect();
  int found = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      found += near(QColor(image.pixel(x, y)), colour, tolerance);
  return found;
}

// The smallest rectangle holding every pixel of `colour` in rows `from` and below.
QRect extent(const QImage& image, const QColor& colour, int from) {
  QRect box;
  for (int y = from; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(QColor(image.pixel(x, y)), colour, 2)) box |= QRect(x, y, 1, 1);
  return box;
}

class ScreenshotsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    offscreenApp();
    folder_ = new kessa::testing::TemporaryDirectory;
    result_ = new kessa::testing::ProgramResult(
        kessa::testing::runProgram({KESSA_SCREENSHOTS_PROGRAM, folder_->path().string()}, 240));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete folder_;
  }
  static QImage picture(const std::string& name) {
    return QImage(QString::fromStdString((folder_->path() / (name + ".png")).string()));
  }

  static kessa::testing::TemporaryDirectory* folder_;
  static kessa::testing::ProgramResult* result_;
};

kessa::testing::TemporaryDirectory* ScreenshotsTest::folder_ = nullptr;
kessa::testing::ProgramResult* ScreenshotsTest::result_ = nullptr;

TEST_F(ScreenshotsTest, EveryStateInBothAppearancesAtItsWindowsSize) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const std::pair<const char*, QSize> states[] = {{"signin-idle", {1120, 740}},
                                                  {"signin-waiting", {1120, 740}},
                                                  {"setup-drives", {900, 650}},
                                                  {"setup-helper", {900, 650}},
                                                  {"setup-extension", {900, 650}},
                                                  {"workspace", {1120, 740}},
                                                  {"panels-collapsed", {1120, 740}},
                                                  {"panels-expanded", {1120, 740}},
                                                  {"panels-scrolled", {1120, 740}},
                                                  {"connection", {}},
                                                  {"controls", {}}};
  for (const auto& [name, size] : states) {
    for (const char* look : {"-light", "-dark"}) {
      const QImage image = picture(std::string(name) + look);
      ASSERT_FALSE(image.isNull()) << name << look;
      if (size.isValid()) {
        EXPECT_EQ(image.size(), size) << name << look;
      }
    }
  }
}

// The sheets, the launcher, the status panel and the mount setup sheet are drawn by the code their
// own picture tests use: at their widths (and the launcher at its heights for 0, 3 and 20 rows),
// the translucent launcher over the desktop grey that shows through its rounded corner.
TEST_F(ScreenshotsTest, TheSheetsAndTheLaunchersStatesAtTheirSizes) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const std::pair<const char*, QSize> states[] = {
      {"edit-drive", {EditView::kWidth, 0}},
      {"edit-fork", {EditView::kWidth, 0}},
      {"access-keys", {AccessKeysView::kWidth, 0}},
      {"launcher-collapsed", {711, 66}},
      {"launcher-rows-notice", {711, 142 + 3 * 49 + 30}},
      {"launcher-scrolled", {711, 564}},
      {"status-0", {StatusPopover::kWidth, 0}},
      {"status-1", {StatusPopover::kWidth, 0}},
      {"status-2", {StatusPopover::kWidth, 0}},
      {"status-5", {StatusPopover::kWidth, 0}},
      {"mount-setup", {MountSetupView::kWidth, 0}}};
  for (const auto& [name, size] : states) {
    for (const char* look : {"-light", "-dark"}) {
      const QImage image = picture(std::string(name) + look);
      ASSERT_FALSE(image.isNull()) << name << look;
      EXPECT_EQ(image.width(), size.width()) << name << look;
      if (size.height() > 0) {
        EXPECT_EQ(image.height(), size.height()) << name << look;
      }
    }
  }
  EXPECT_EQ(QColor(picture("launcher-collapsed-light").pixel(0, 0)), QColor(200, 204, 210));
  EXPECT_EQ(QColor(picture("launcher-collapsed-dark").pixel(0, 0)), QColor(40, 42, 48));
}

TEST_F(ScreenshotsTest, EachAppearanceDrawsInItsOwnColours) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  struct Sample {
    std::string picture;
    Appearance appearance;
    QColor Palette::*colour;
  };
  const Sample samples[] = {{"setup-drives-light", Appearance::light, &Palette::panel},
                            {"setup-drives-dark", Appearance::dark, &Palette::panel},
                            {"workspace-light", Appearance::light, &Palette::background},
                            {"workspace-dark", Appearance::dark, &Palette::background},
                            {"signin-idle-dark", Appearance::dark, &Palette::background},
                            {"connection-dark", Appearance::dark, &Palette::panel}};
  for (const Sample& sample : samples) {
    const QImage image = picture(sample.picture);
    EXPECT_TRUE(near(QColor(image.pixel(2, 2)), Theme::palette(sample.appearance).*sample.colour))
        << sample.picture << " " << QColor(image.pixel(2, 2)).name().toStdString();
  }
  // The error under the waiting sign-in is drawn in the danger colour.
  EXPECT_GT(count(picture("signin-waiting-light"), Theme::palette(Appearance::light).danger), 100);
  EXPECT_EQ(count(picture("signin-idle-light"), Theme::palette(Appearance::light).danger), 0);
}

TEST_F(ScreenshotsTest, TheDarkPrimaryPillsTextStandsOutFromItsLightFill) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const Palette& dark = Theme::palette(Appearance::dark);
  const QImage image = picture("setup-helper-dark");
  // Below the mark, the heading and the message, the only ink-filled shape of the helper form
  // is its "Check again" pill.
  const QRect pill = extent(image, dark.ink, image.height() / 2);
  ASSERT_TRUE(pill.isValid());
  EXPECT_NEAR(pill.height(), 44, 2);
  // Its text, in the panel colour: dark strokes on the light fill.
  EXPECT_GT(count(image, dark.panel, pill.adjusted(20, 10, -20, -10), 40), 60);
}

}  // namespace
}  // namespace varnex::testing
