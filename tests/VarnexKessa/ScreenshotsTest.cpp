// The real kessa-screenshots program renders every state of the first windows, the account
// sheets, the launcher, the status panel, the mount setup sheet and the drive browser, light and
// dark, at their sizes, and at device pixel ratio 2 at twice their sizes; samples of the pictures
// show each appearance's own colours, the error in the danger colour, a dark primary pill whose
// text stands out from its light fill, and the browser's grid drawing the previews of its
// pictures and document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/browser/view/BreadcrumbBar.h"
#include "VarnexKessa/browser/view/DeleteConfirmation.h"
#include "VarnexKessa/browser/view/MoveSheetView.h"
#include "VarnexKessa/browser/view/NameSheetView.h"
#include "VarnexKessa/launcher/view/MountSetupView.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/panels/view/HistoryView.h"
#include "VarnexKessa/panels/view/OfflineFilesView.h"
#include "VarnexKessa/panels/view/SavedChangesView.h"
#include "VarnexKessa/shell/AlertSheet.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"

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

// The program's two runs (each appearance at 1x and at 2x), shared by every process of this
// suite that one parent started: ctest starts one process a test, all at once, and twenty-two
// runs of the program side by side left a loaded machine past the runs' time limits. The first
// process to take the folder's lock runs the program; the others wait for it and read its
// pictures. Only a run whose two halves both succeeded is kept, stamped with the parent and the
// program's build, so each ctest run and each rebuild of the program runs it afresh.
class SharedRun {
 public:
  SharedRun()
      : folder_(std::filesystem::path(KESSA_SCREENSHOTS_PROGRAM).parent_path() /
                "kessa-screenshots-of-tests") {
    std::filesystem::create_directories(folder_);
    const int lock = ::open((folder_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
      throw std::system_error(errno, std::generic_category());
    const std::string stamp = stampNow();
    if (text("stamp") != stamp) {
      std::filesystem::remove_all(pictures());
      std::filesystem::create_directories(pictures());
      single_ = kessa::testing::runProgram({KESSA_SCREENSHOTS_PROGRAM, pictures().string()}, 240);
      doubled_ = kessa::testing::runProgram(
          {KESSA_SCREENSHOTS_PROGRAM, "--ratio", "2", pictures().string()}, 240);
      if (single_.status == 0 && doubled_.status == 0) {
        keep("single", single_);
        keep("doubled", doubled_);
        kessa::testing::writeFile(folder_ / "stamp", stamp);
      } else {
        std::filesystem::remove(folder_ / "stamp");
      }
    } else {
      single_ = kept("single");
      doubled_ = kept("doubled");
    }
    ::close(lock);
  }

  std::filesystem::path pictures() const { return folder_ / "pictures"; }
  const kessa::testing::ProgramResult& single() const { return single_; }
  const kessa::testing::ProgramResult& doubled() const { return doubled_; }

 private:
  // The parent process (its id and start time) and the program's size and modification time.
  static std::string stampNow() {
    const pid_t parent = ::getppid();
    const std::string stat = kessa::testing::readFile("/proc/" + std::to_string(parent) + "/stat");
    // The fields after the name in parentheses, the third of the line first: the start time
    // is the twenty-second.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string started;
    for (int field = 3; field <= 22; ++field) fields >> started;
    const auto program = std::filesystem::path(KESSA_SCREENSHOTS_PROGRAM);
    return std::to_string(parent) + " " + started + " " +
           std::to_string(std::filesystem::file_size(program)) + " " +
           std::to_string(std::filesystem::last_write_time(program).time_since_epoch().count());
  }
  std::string text(const std::string& name) const {
    return std::filesystem::exists(folder_ / name) ? kessa::testing::readFile(folder_ / name) : "";
  }
  void keep(const std::string& name, const kessa::testing::ProgramResult& run) const {
    kessa::testing::writeFile(folder_ / (name + ".output"), run.output);
  }
  kessa::testing::ProgramResult kept(const std::string& name) const {
    return {.status = 0, .timedOut = false, .output = text(name + ".output")};
  }

  std::filesystem::path folder_;
  kessa::testing::ProgramResult single_;
  kessa::testing::ProgramResult doubled_;
};

class ScreenshotsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    offscreenApp();
    run_ = new SharedRun;
    result_ = &run_->single();
    doubled_ = &run_->doubled();
  }
  static void TearDownTestSuite() { delete run_; }
  static QImage picture(const std::string& name) {
    return QImage(QString::fromStdString((run_->pictures() / (name + ".png")).string()));
  }

  static SharedRun* run_;
  static const kessa::testing::ProgramResult* result_;
  static const kessa::testing::ProgramResult* doubled_;  // at device pixel ratio 2
};

SharedRun* ScreenshotsTest::run_ = nullptr;
const kessa::testing::ProgramResult* ScreenshotsTest::result_ = nullptr;
const kessa::testing::ProgramResult* ScreenshotsTest::doubled_ = nullptr;

TEST_F(ScreenshotsTest, EveryStateInBothAppearancesAtItsWindowsSize) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const std::pair<const char*, QSize> states[] = {{"signin-idle", {1120, 740}},
                                                  {"signin-waiting", {1120, 740}},
                                                  {"setup-drives", {900, 650}},
                                                  {"setup-helper", {900, 650}},
                                                  {"setup-extension", {900, 650}},
                                                  {"workspace", {1120, 740}},
                                                  {"settings-general", {850, 560}},
                                                  {"settings-storage", {850, 560}},
                                                  {"settings-advanced", {850, 560}},
                                                  {"settings-advanced-scrolled", {850, 560}},
                                                  {"panels-collapsed", {1120, 740}},
                                                  {"panels-expanded", {1120, 740}},
                                                  {"panels-scrolled", {940, 620}},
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

// The browser's banners, sheets and alerts: the sheets at their widths, the failures in the
// danger colour.
TEST_F(ScreenshotsTest, TheBrowsersBannersSheetsAndAlerts) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const std::pair<const char*, int> states[] = {
      {"banner-offline", 0},
      {"banner-sign-in-again", 0},
      {"banner-mounted", 0},
      {"banner-mounting", 0},
      {"banner-not-mounted", 0},
      {"banner-mount-failed", 0},
      {"banner-setup-required", 0},
      {"banner-saved-changes-waiting", 0},
      {"banner-saved-changes-attention", 0},
      {"sheet-rename", NameSheetView::kWidth},
      {"sheet-new-location", NameSheetView::kWidth},
      {"sheet-new-folder", NameSheetView::kWidth},
      {"sheet-rename-error", NameSheetView::kWidth},
      {"sheet-move-root", MoveSheetView::kWidth},
      {"sheet-move-subfolder", MoveSheetView::kWidth},
      {"sheet-move-error", MoveSheetView::kWidth},
      {"sheet-move-empty", MoveSheetView::kWidth},
      {"sheet-delete-file", DeleteConfirmation::kWidth},
      {"sheet-delete-folder", DeleteConfirmation::kWidth},
      {"sheet-delete-files", DeleteConfirmation::kWidth},
      {"sheet-delete-files-and-folder", DeleteConfirmation::kWidth},
      {"alert-error", AlertSheet::kWidth},
      {"alert-confirm", AlertSheet::kWidth},
      {"alert-sign-out", AlertSheet::kWidth},
      {"alert-no-app", AlertSheet::kWidth},
      {"alert-unlisted-mount", AlertSheet::kWidth},
      {"alert-rename-location", 0},
      {"sheet-connection", 0},
      {"sheet-connection-refused", 0}};
  for (const auto& [name, width] : states) {
    for (const char* look : {"-light", "-dark"}) {
      const QImage image = picture(std::string(name) + look);
      ASSERT_FALSE(image.isNull()) << name << look;
      if (width > 0) {
        EXPECT_EQ(image.width(), width) << name << look;
      }
    }
  }
  const QColor danger = Theme::palette(Appearance::light).danger;
  EXPECT_GT(count(picture("sheet-rename-error-light"), danger), 20);
  EXPECT_GT(count(picture("sheet-move-error-light"), danger), 20);
  EXPECT_GT(count(picture("sheet-connection-refused-light"), danger), 20);
  EXPECT_EQ(count(picture("sheet-connection-light"), danger), 0);
  EXPECT_EQ(count(picture("sheet-rename-light"), danger), 0);
}

// The sheets, the launcher, the status panel and the mount setup sheet are drawn by the code their
// own picture tests use: at their widths (and the launcher at its heights for 0, 3 and 20 rows),
// the translucent launcher over the desktop grey that shows through its rounded corner. The
// panels' sheets come at their widths, the saved-changes and offline-files sheets at their fixed
// heights too.
TEST_F(ScreenshotsTest, TheSheetsAndTheLaunchersStatesAtTheirSizes) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const std::pair<const char*, QSize> states[] = {
      {"edit-drive", {EditView::kWidth, 0}},
      {"edit-fork", {EditView::kWidth, 0}},
      {"access-keys", {AccessKeysView::kWidth, 0}},
      {"launcher-collapsed", {711, 66}},
      {"launcher-rows-notice", {711, 142 + 3 * 49 + 30}},
      {"launcher-scrolled", {711, 564}},
      {"launcher-opaque", {711, 142 + 3 * 49 + 30}},
      {"status-0", {StatusPopover::kWidth, 0}},
      {"status-1", {StatusPopover::kWidth, 0}},
      {"status-2", {StatusPopover::kWidth, 0}},
      {"status-5", {StatusPopover::kWidth, 0}},
      {"status-saved", {StatusPopover::kWidth, 0}},
      {"mount-setup", {MountSetupView::kWidth, 0}},
      {"history", {HistoryView::kWidth, 0}},
      {"saved-changes", {SavedChangesView::kWidth, SavedChangesView::kHeight}},
      {"offline-files", {OfflineFilesView::kWidth, OfflineFilesView::kHeight}},
      {"offline-files-empty", {OfflineFilesView::kWidth, OfflineFilesView::kHeight}}};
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
  // Without a compositing manager nothing shows through: the corner is the card's own colour.
  EXPECT_EQ(QColor(picture("launcher-opaque-light").pixel(0, 0)),
            Theme::palette(Appearance::light).panel);
  EXPECT_EQ(QColor(picture("launcher-opaque-dark").pixel(0, 0)),
            Theme::palette(Appearance::dark).panel);
}

// The browser's states, over the served drives, at the window's size and at twice it, each state
// reached (the program reports a state it waited for in vain).
TEST_F(ScreenshotsTest, TheBrowsersStatesAtOneAndTwoDevicePixelsAPoint) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  ASSERT_EQ(doubled_->status, 0) << doubled_->output;
  for (const kessa::testing::ProgramResult* run : {result_, doubled_})
    EXPECT_EQ(run->output.find("never came"), std::string::npos) << run->output;
  const char* states[] = {
      "grid",         "switched", "list",         "empty-folder",  "breadcrumb-hover",
      "empty-pinned", "marquee",  "context-menu", "location-menu", "signed-out",
      "loading",      "error",    "small"};
  for (const char* state : states) {
    const QSize size = std::string(state) == "small" ? QSize(940, 620) : QSize(1120, 740);
    for (const char* look : {"-light", "-dark"}) {
      const std::string name = std::string("browser-") + state + look;
      EXPECT_EQ(picture(name).size(), size) << name;
      EXPECT_EQ(picture(name + "@2x").size(), size * 2) << name << "@2x";
    }
  }
}

// The pointer over the drive's part of the path turns it from the muted colour to the ink one,
// underlined: in the same folder, the bar holds more ink with the part hovered than without.
TEST_F(ScreenshotsTest, TheHoveredPartOfThePathIsDrawnAsALink) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const std::string look = appearance == Appearance::dark ? "-dark" : "-light";
    const QRect bar(200, 0, 400, BreadcrumbBar::kHeight - 2);
    const QColor ink = Theme::palette(appearance).ink;
    EXPECT_GT(count(picture("browser-breadcrumb-hover" + look), ink, bar, 24),
              count(picture("browser-empty-folder" + look), ink, bar, 24) + 20)
        << look;
  }
}

// A window built in one appearance and switched to the other on show keeps no patch of the
// palette it was built in: each colour of either palette covers as many of its pixels as of the
// window built in the appearance it shows (give or take the busy spinners, which turned between
// the two pictures).
TEST_F(ScreenshotsTest, AWindowSwitchedToTheOtherAppearanceKeepsNoColourOfTheFirst) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const std::string look = appearance == Appearance::dark ? "-dark" : "-light";
    const QImage switched = picture("browser-switched" + look);
    const QImage built = picture("browser-grid" + look);
    ASSERT_EQ(switched.size(), built.size()) << look;
    for (Appearance of : {Appearance::light, Appearance::dark}) {
      const Palette& colours = Theme::palette(of);
      for (const QColor& colour : {colours.background, colours.panel, colours.ink, colours.muted,
                                   colours.line, colours.input, colours.selected}) {
        EXPECT_NEAR(count(switched, colour, {}, 1), count(built, colour, {}, 1), 400)
            << look << ": " << colour.name().toStdString();
      }
    }
  }
}

// The grid's cells of the photo (its embedded preview), the PNG and the PDF show their pictures:
// colours no symbol or theme has. Lossy previews and scaling: a loose match.
TEST_F(ScreenshotsTest, TheGridDrawsThePreviewsOfItsPicturesAndDocument) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  struct Sample {
    const char* what;
    QColor colour;
  };
  const Sample samples[] = {{"the photo's hills", QColor(44, 78, 70)},
                            {"the PNG's red tiles", QColor(232, 96, 76)},
                            {"the PNG's and the report's blue", QColor(70, 130, 200)}};
  for (const char* name : {"browser-grid-light", "browser-grid-dark", "browser-grid-light@2x"}) {
    const QImage image = picture(name);
    for (const Sample& sample : samples)
      EXPECT_GT(count(image, sample.colour, {}, 12), 150) << name << ": " << sample.what;
  }
  // Without previews (the signed-out window), none of them.
  EXPECT_LT(count(picture("browser-signed-out-light"), QColor(232, 96, 76), {}, 12), 10);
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

// Scrolling the Advanced page moves the page only: the sidebar (205 px and its line) and the
// close bar above the page are drawn the same.
TEST_F(ScreenshotsTest, TheScrolledSettingsPageLeavesTheSidebarAndTheCloseBarInPlace) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  for (const char* look : {"-light", "-dark"}) {
    const QImage top = picture(std::string("settings-advanced") + look);
    const QImage scrolled = picture(std::string("settings-advanced-scrolled") + look);
    ASSERT_EQ(top.size(), scrolled.size()) << look;
    const QRect sidebar(0, 0, 206, top.height());
    EXPECT_EQ(top.copy(sidebar), scrolled.copy(sidebar)) << look;
    const QRect bar(206, 0, top.width() - 206, 72);
    EXPECT_EQ(top.copy(bar), scrolled.copy(bar)) << look;
    const QRect page(206, 72, top.width() - 206, top.height() - 72);
    EXPECT_NE(top.copy(page), scrolled.copy(page)) << look;
  }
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

// With every activity card expanded the stack stays under the toolbar: its trailing end (the sort
// and view buttons and "Open in File Manager") is drawn as with the cards collapsed, far below it.
TEST_F(ScreenshotsTest, TheExpandedActivityCardsLeaveTheToolbarsTrailingEndDrawn) {
  ASSERT_EQ(result_->status, 0) << result_->output;
  const QRect trailing(740, 205, 350, 38);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const std::string look = appearance == Appearance::dark ? "-dark" : "-light";
    SCOPED_TRACE(look);
    const QImage expanded = picture("panels-expanded" + look);
    const QImage collapsed = picture("panels-collapsed" + look);
    ASSERT_FALSE(expanded.isNull());
    ASSERT_FALSE(collapsed.isNull());
    EXPECT_EQ(expanded.copy(trailing), collapsed.copy(trailing));
    // The button's words are there: ink on its fill.
    EXPECT_GT(count(expanded, Theme::palette(appearance).ink, QRect(900, 215, 180, 28), 60), 40);
  }
}

}  // namespace
}  // namespace varnex::testing
