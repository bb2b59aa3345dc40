// The program a user runs, as a user runs it: this build's `cmake --install` into a DESTDIR under
// the build folder, its bin/varnex-kessa started on a desktop of Debian's own programs (Xvfb,
// openbox, trayer and the accessibility bus) with a private session bus, an unlocked keyring and
// no browser, against the service double. xdotool's pointer and keys drive it; the accessibility
// bus says where its widgets are; pictures of the screen check what it drew.
//
// The walk is a list of named steps, run in order until one fails. Each step's picture of the
// screen is kept as <build>/installed-program/<case>/<number>-<step>.png, so the screens the user
// met can be looked at; a new screen to check is a new step in a list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "tests/VarnexKessa/installed/DesktopSession.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"
#include "tests/support/AppRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using kessa::testing::AppRig;
using kessa::testing::DesktopSession;
using kessa::testing::ScreenWidget;

// The accessible name the installed program's windows go under.
constexpr const char* kProgram = "varnex-kessa";
// The title of the search panel the hot key brings up.
constexpr const char* kSearchTitle = "Varnex Kessa Search";
const fs::path kRun = fs::path(KESSA_BUILD_DIR) / "installed-program";

// The light theme's ink, which fills a progress bar, and line colour, of its track and of a
// sheet's frame.
constexpr QRgb kInkColour = 0xFF202020;
constexpr QRgb kLineColour = 0xFFE2E2DF;

// Whether two colours differ by more than anti-aliasing and the theme's faint lines do.
bool differs(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
             std::abs(qBlue(a) - qBlue(b)) >
         60;
}

// The colour most of `box` has: what a widget draws on.
QRgb ground(const QImage& screen, const QRect& box) {
  std::map<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) ++counts[screen.pixel(x, y)];
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

// Pixels of `box` that stand out from its ground: a symbol, a picture, a word.
int drawnPixels(const QImage& screen, const QRect& box) {
  const QRect inside = box.intersected(screen.rect());
  if (inside.isEmpty()) return 0;
  const QRgb base = ground(screen, inside);
  int drawn = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      drawn += differs(screen.pixel(x, y), base);
  return drawn;
}

// The smallest rectangle holding the pixels of `box` that stand out from its ground.
QRect drawnBox(const QImage& screen, const QRect& box) {
  const QRect inside = box.intersected(screen.rect());
  if (inside.isEmpty()) return {};
  const QRgb base = ground(screen, inside);
  QRect drawn;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (differs(screen.pixel(x, y), base)) drawn |= QRect(x, y, 1, 1);
  return drawn;
}

// Pixels of `box` that differ between two pictures of the screen.
int changedPixels(const QImage& one, const QImage& other, const QRect& box) {
  const QRect inside = box.intersected(one.rect()).intersected(other.rect());
  int changed = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      changed += differs(one.pixel(x, y), other.pixel(x, y));
  return changed;
}

// Pixels of `box` in a strong colour: the app draws its symbols in greys, the fixtures are red,
// blue and a test pattern.
int colourfulPixels(const QImage& screen, const QRect& box) {
  int colourful = 0;
  const QRect inside = box.intersected(screen.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
      const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
      colourful += high - low > 90;
    }
  }
  return colourful;
}

// The wells of the grid's first row, left to right: runs at least 60 pixels wide of any colour but
// the file area's ground (a well is only a shade off it), on the first line below `top` (the
// toolbar's bottom) where any shows, each taken down to where it ends. Read from the picture, as
// the tiles are painted.
std::vector<QRect> firstRowTiles(const QImage& screen, int left, int right, int top) {
  const QRgb base = screen.pixel(left, top + 2);
  for (int y = top + 2; y < std::min(top + 120, screen.height()); ++y) {
    std::vector<QRect> tiles;
    for (int x = left; x <= right;) {
      if (screen.pixel(x, y) == base) {
        ++x;
        continue;
      }
      int end = x;
      while (end <= right && screen.pixel(end, y) != base) ++end;
      if (end - x >= 60) {
        int bottom = y;
        while (bottom + 1 < screen.height() && screen.pixel(x + 3, bottom + 1) != base) ++bottom;
        tiles.emplace_back(QPoint(x, y), QPoint(end - 1, bottom));
      }
      x = end;
    }
    if (!tiles.empty()) return tiles;
  }
  return {};
}

// Ends a step whose screen never showed what it waits for.
struct StepFailed {};

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device";
    // The install a user's package gives, in a folder of the case's own: ctest runs the cases
    // side by side.
    std::error_code none;
    fs::remove_all(run_, none);
    fs::create_directories(run_);
    const kessa::testing::ProgramResult installed =
        kessa::testing::runProgram({"env", "DESTDIR=" + (run_ / "root").string(), "cmake",
                                    "--install", KESSA_BUILD_DIR, "--prefix", "/usr"},
                                   600);
    ASSERT_EQ(installed.status, 0) << installed.output;
    rig_.emplace(run_ / "root" / "usr" / "bin" / "varnex-kessa",
                 AppRig::Options{.token = "first-key", .drives = 1, .signedIn = false});
    drive_ = rig_->drives().front();
    auto& service = rig_->service().model();
    service.addFolder(drive_, "/Pictures");
    service.addFile(drive_, "/Pictures/document.pdf", pdf("0 0 600 800", 0, 1));
    service.addFile(drive_, "/Pictures/movie.mp4", movie({.width = 320, .height = 240}));
    service.addFile(drive_, "/Pictures/notes.txt", kessa::bytesOf("A file with no preview.\n"));
    service.addFile(drive_, "/Pictures/photo.jpg", exifJpeg(halves(640, 480), 1, QSize(160, 120)));
    service.addFile(drive_, "/Pictures/picture.png", png(400, 300));
  }

  // The desktop, with a tray host or without one, and the program started on it.
  void startOn(bool trayHost) {
    desktop_.emplace(rig_->keyring().environment(), run_, trayHost);
    auto& environment = rig_->environment();
    environment["QT_QPA_PLATFORM"] = std::nullopt;
    for (const std::string& entry : desktop_->environment()) {
      const std::size_t equals = entry.find('=');
      environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    rig_->start();
  }

  struct Step {
    std::string name;
    std::function<void()> run;
  };
  // Runs `steps` in order until one fails, keeping the screen after each as
  // <number>-<step>.png in the case's folder; false when one failed.
  bool walk(const std::vector<Step>& steps) {
    int number = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      try {
        step.run();
      } catch (const StepFailed&) {
      }
      ++number;
      desktop_->screenshot().save(QString::fromStdString(
          (run_ / (std::to_string(number) + "-" + step.name + ".png")).string()));
      if (HasFatalFailure() || HasNonfatalFailure()) return false;
    }
    return true;
  }

  void TearDown() override {
    if (!rig_ || !rig_->running()) return;
    rig_->app().kill(SIGTERM);
    const int status = rig_->app().wait(120);
    // What the program said, for a case that failed: it may have ended on its own.
    if (HasFailure()) {
      const std::string said = rig_->app().errors();
      ADD_FAILURE() << "the program's exit status " << status << ", the end of its output:\n"
                    << said.substr(said.size() > 6000 ? said.size() - 6000 : 0);
    }
  }

  // A showing, enabled widget of `role` named `name` (of the window titled `window`, when given);
  // throws StepFailed when none shows.
  ScreenWidget need(const std::string& role, const std::string& name,
                    const std::string& window = "") {
    const std::optional<ScreenWidget> found =
        desktop_->waitForWidget(kProgram, [&](const ScreenWidget& widget) {
          return widget.role == role && widget.name == name && widget.enabled &&
                 (window.empty() || widget.window == window) && !widget.box.isEmpty();
        });
    if (!found) {
      ADD_FAILURE() << "no " << role << " \"" << name << "\" showed";
      throw StepFailed();
    }
    return *found;
  }
  bool press(const std::string& name, const std::string& window = "") {
    return desktop_->click(need("push button", name, window).box);
  }
  // Types `text` into the field `name` of `window`, in place of what it held.
  bool fill(const std::string& role, const std::string& name, const std::string& window,
            const std::string& text) {
    return desktop_->click(need(role, name, window).box) && desktop_->key("ctrl+a") &&
           desktop_->type(text);
  }

  // A showing widget of `role` whose name `holds`; throws StepFailed when none shows.
  ScreenWidget needNamed(const std::string& role,
                         const std::function<bool(const std::string&)>& holds,
                         const std::string& what) {
    const std::optional<ScreenWidget> found =
        desktop_->waitForWidget(kProgram, [&](const ScreenWidget& widget) {
          return widget.role == role && holds(widget.name) && !widget.box.isEmpty();
        });
    if (!found) {
      ADD_FAILURE() << "no " << role << " " << what << " showed";
      throw StepFailed();
    }
    return *found;
  }
  // The rectangle of the window titled `title`, the top of its tree (its client area, without
  // the window manager's frame); throws StepFailed when it does not show.
  QRect windowBox(const std::string& title) {
    const std::optional<ScreenWidget> found =
        desktop_->waitForWidget(kProgram, [&](const ScreenWidget& widget) {
          // The first of the window's tree is its top.
          return widget.window == title && widget.name == title && !widget.box.isEmpty();
        });
    if (!found) {
      std::string seen;
      for (const ScreenWidget& widget : desktop_->widgets(kProgram))
        if (widget.name == widget.window) seen += " " + widget.role + " \"" + widget.name + "\"";
      ADD_FAILURE() << "no window \"" << title << "\" showed; windows:" << seen;
      throw StepFailed();
    }
    return found->box;
  }

  // The first row of the file area's tiles, below the browser's toolbar.
  std::vector<QRect> tiles(const QImage& screen) {
    const ScreenWidget import = need("push button", "Import");
    const ScreenWidget manager = need("push button", "Open in File Manager");
    return firstRowTiles(screen, import.box.left(), manager.box.right(), import.box.bottom() + 8);
  }
  // Waits for the first row to have `count` tiles; the picture they are in.
  QImage waitForTiles(std::size_t count) {
    QImage screen;
    EXPECT_TRUE(kessa::testing::eventually(
        [&] {
          screen = desktop_->screenshot();
          return !screen.isNull() && tiles(screen).size() == count;
        },
        180))
        << "the browser did not show " << count << " tiles";
    return screen;
  }

  bool mountHolds(const std::string& path) {
    return kessa::testing::eventually(
        [&] {
          std::error_code unreadable;
          return fs::exists(rig_->mountPoint(drive_) / path, unreadable);
        },
        180);
  }

  // The steps that open the status panel with `open` (which clicks what opens it and gives the
  // part of the screen the panel opens over) and, while it is open, bring up the search with the
  // global hot key, which closes the panel, then open it again and close it with Escape. The
  // panel is a popup the accessibility bus does not list: pictures of that part against the
  // screen before it opened say whether it shows.
  std::vector<Step> statusPanelSteps(std::function<QRect()> open) {
    struct Panel {
      QImage closed;
      QRect area;
    };
    const auto panel = std::make_shared<Panel>();
    const auto opens = [this, panel, open] {
      panel->closed = desktop_->screenshot();
      panel->area = open();
      ASSERT_TRUE(kessa::testing::eventually(
          [&] {
            const QImage now = desktop_->screenshot();
            return !now.isNull() && now.copy(panel->area) != panel->closed.copy(panel->area) &&
                   drawnPixels(now, panel->area) > 2000;
          },
          120))
          << "the status panel did not open";
    };
    const auto closed = [this, panel] {
      ASSERT_TRUE(kessa::testing::eventually(
          [&] {
            const QImage now = desktop_->screenshot();
            return !now.isNull() && changedPixels(now, panel->closed, panel->area) <
                                        panel->area.width() * panel->area.height() / 20;
          },
          120))
          << "the status panel did not close";
    };
    return {
        {"panel", opens},
        {"hot-key-over-panel",
         [this] {
           // Pressed while the panel holds the keyboard, the hot key brings up the search.
           ASSERT_TRUE(desktop_->key("super+shift+space"));
           windowBox(kSearchTitle);
         }},
        {"search-closed",
         [this, closed] {
           // Escape closes the search; the panel closed as the search came up.
           ASSERT_TRUE(desktop_->key("Escape"));
           ASSERT_TRUE(kessa::testing::eventually(
               [&] {
                 for (const ScreenWidget& widget : desktop_->widgets(kProgram))
                   if (widget.window == kSearchTitle) return false;
                 return true;
               },
               120))
               << "Escape did not close the search";
           closed();
         }},
        {"panel-again", opens},
        {"panel-closed",
         [this, closed] {
           // Escape closes it, the window behind it keeping its own keys.
           ASSERT_TRUE(desktop_->key("Escape"));
           closed();
         }},
    };
  }

  // Chooses the appearance `choice` ("Light" or "Dark") in the settings and closes them: every
  // part of the browser's window and of the settings turns to it at once, before a folder opens.
  // The settings' choice is a toggle the accessibility bus lists under the role it gives it.
  void switchAppearance(const std::string& choice) {
    ASSERT_TRUE(press("Settings", "Varnex Kessa"));
    const QRect settings = windowBox("Settings");
    // The choice is at the general page's end: the wheel over the page brings it into sight.
    const QPoint middle = settings.center();
    ASSERT_TRUE(desktop_->xdotool({"mousemove", "--sync", std::to_string(middle.x()),
                                   std::to_string(middle.y()), "click", "--repeat", "12", "5"}));
    const std::optional<ScreenWidget> segment =
        desktop_->waitForWidget(kProgram, [&](const ScreenWidget& widget) {
          return widget.window == "Settings" && widget.name == choice + " theme" &&
                 widget.enabled && settings.contains(widget.box);
        });
    ASSERT_TRUE(segment) << "no \"" << choice << " theme\" showed";
    const QRect window = windowBox("Varnex Kessa");
    const QRect banner = need("label", "Mounted on this computer", "Varnex Kessa").box;
    const QRect import = need("push button", "Import", "Varnex Kessa").box;
    const QRect back = need("push button", "Back", "Varnex Kessa").box;
    ASSERT_TRUE(desktop_->click(segment->box));
    // Parts of the screen no widget of their own covers, each drawn on its panel's fill: the
    // sidebar under its list, the menu bar, the path bar, the banner, the file area under the
    // tiles (their right ends, beside the settings, which open over the browser's middle) and
    // the settings' own ground.
    const int right = window.right() - 120;
    const std::map<std::string, QRect> parts = {
        {"sidebar", QRect(window.left() + 8, import.top(), 40, 60)},
        {"menu bar", QRect(right, window.top() + 4, 40, 8)},
        {"path bar", QRect(right, back.center().y() - 4, 40, 8)},
        {"banner", QRect(right, banner.top(), 40, banner.height())},
        {"file area", QRect(right, window.bottom() - 90, 60, 60)},
        {"settings", settings},
    };
    for (const auto& [part, box] : parts)
      EXPECT_TRUE(part == "settings" || !box.intersects(settings)) << "the settings cover " << part;
    const bool dark = choice == "Dark";
    std::vector<std::string> wrong;
    const bool turned = kessa::testing::eventually(
        [&] {
          const QImage screen = desktop_->screenshot();
          if (screen.isNull()) return false;
          wrong.clear();
          for (const auto& [part, box] : parts) {
            const int grey = qGray(ground(screen, box));
            if (dark ? grey > 90 : grey < 200)
              wrong.push_back(part + " (grey " + std::to_string(grey) + ")");
          }
          return wrong.empty();
        },
        120);
    std::string said;
    for (const std::string& part : wrong) said += " " + part;
    EXPECT_TRUE(turned) << "not " << choice << ":" << said;
    ASSERT_TRUE(closeSettings()) << "the settings did not close";
  }

  // Escape closes the settings, which stay open over the window until then.
  bool closeSettings() {
    if (!desktop_->key("Escape")) return false;
    return kessa::testing::eventually(
        [&] {
          const std::vector<ScreenWidget> shown = desktop_->widgets(kProgram);
          return std::none_of(shown.begin(), shown.end(), [](const ScreenWidget& widget) {
            return widget.window == "Settings";
          });
        },
        120);
  }

  // Signs in through "Connect with access key" with `key`, the address as the app keeps it.
  void connectWith(const std::string& key) {
    ASSERT_TRUE(press("Connect with access key"));
    ASSERT_TRUE(fill("password text", "Access key", "Connect", key));
    ASSERT_TRUE(press("Connect", "Connect"));
  }

  const fs::path run_ = kRun / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::optional<AppRig> rig_;
  std::optional<DesktopSession> desktop_;
  std::string drive_;
};

TEST_F(InstalledProgramTest, SignInMountBrowsePreviewsRenameAndSignInAgainWithANewKey) {
  startOn(true);
  std::vector<Step> steps = {
      {"signed-out", [&] { need("push button", "Sign in with browser"); }},
      {"no-browser",
       [&] {
         // No browser on this desktop: xdg-open fails, and the view gives the address instead.
         ASSERT_TRUE(press("Sign in with browser"));
         need("text", "Sign-in address");
         need("push button", "Copy");
         ASSERT_TRUE(press("Cancel"));
         need("push button", "Sign in with browser");
       }},
      {"refused-key",
       [&] {
         ASSERT_TRUE(press("Connect with access key"));
         // The sheet opens over the middle of its window (its frame's title bar above it), not
         // at the screen's corner.
         const QRect window = windowBox("Varnex Kessa");
         const QRect sheet = windowBox("Connect");
         EXPECT_LE(std::abs(sheet.center().x() - window.center().x()), 4)
             << "the sheet's middle is not its window's";
         EXPECT_LE(std::abs(sheet.center().y() - window.center().y()), 40)
             << "the sheet's middle is not its window's";
         ASSERT_TRUE(fill("password text", "Access key", "Connect", "not-a-key"));
         ASSERT_TRUE(press("Connect", "Connect"));
         need("label",
              "The server refused this access key. Paste the whole key again, or create a new "
              "one.",
              "Connect");
         // The sheet's own line says it: no alert over the sheet repeats it.
         for (const ScreenWidget& widget : desktop_->widgets(kProgram))
           EXPECT_NE(widget.window, "Couldn\u2019t complete the action") << "an alert repeats it";
       }},
      {"access-key",
       [&] {
         // The sheet stays open with the refused key: the right one goes in its place.
         ASSERT_TRUE(fill("password text", "Access key", "Connect", "first-key"));
         ASSERT_TRUE(press("Connect", "Connect"));
       }},
      {"mounted",
       [&] {
         need("label", "Mounted on this computer");
         EXPECT_TRUE(mountHolds("Welcome.txt"));
         EXPECT_TRUE(mountHolds("Pictures/photo.jpg"));
       }},
  };
  // The status panel opens under the tray's icon, at the top right corner.
  const std::vector<Step> panel = statusPanelSteps([&] {
    const QImage screen = desktop_->screenshot();
    const QRect icon = drawnBox(screen, QRect(screen.width() - 160, 0, 160, 28));
    EXPECT_FALSE(icon.isEmpty()) << "no tray icon";
    EXPECT_TRUE(desktop_->click(icon));
    return QRect(screen.width() - 360, icon.bottom() + 4, 360, 450);
  });
  steps.insert(steps.end(), panel.begin(), panel.end());
  const std::vector<Step> rest = {
      {"buttons-drawn",
       [&] {
         const QImage screen = waitForTiles(2);
         // Every button of the window shows a symbol or a word.
         int buttons = 0;
         for (const ScreenWidget& widget : desktop_->widgets(kProgram)) {
           if (widget.window != "Varnex Kessa" ||
               (widget.role != "push button" && widget.role != "check box"))
             continue;
           ++buttons;
           EXPECT_GE(drawnPixels(screen, widget.box), 12) << widget.name << " is blank";
         }
         EXPECT_GE(buttons, 10);
         for (const QRect& tile : tiles(screen))
           EXPECT_GE(drawnPixels(screen, tile), 30) << "a blank tile";
       }},
      {"pictures",
       [&] {
         // Folders first, then by name: the Pictures folder, then Welcome.txt.
         const auto openPictures = [&] {
           const std::vector<QRect> root = tiles(waitForTiles(2));
           if (root.size() != 2u) return false;
           const QPoint middle = root[0].center();
           return desktop_->xdotool({"mousemove", "--sync", std::to_string(middle.x()),
                                     std::to_string(middle.y()), "click", "--repeat", "2", "1"});
         };
         ASSERT_TRUE(openPictures());
         // document.pdf, movie.mp4, notes.txt, photo.jpg, picture.png: all but the text file
         // get their picture within the bound; the text file keeps its symbol.
         QImage screen;
         std::vector<QRect> shown;
         // A render that passes the app's own bound (12 seconds, which a crowded machine can
         // take) leaves the file's symbol, and may be tried again 30 seconds later: the folder
         // opened again asks again, as a user would.
         auto asked = std::chrono::steady_clock::now();
         const bool previews = kessa::testing::eventually(
             [&] {
               if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(40)) {
                 if (!press("Back", "Varnex Kessa") || !openPictures()) return false;
                 asked = std::chrono::steady_clock::now();
               }
               screen = desktop_->screenshot();
               shown = screen.isNull() ? std::vector<QRect>{} : tiles(screen);
               if (shown.size() != 5) return false;
               for (std::size_t i : {0, 1, 3, 4})
                 if (colourfulPixels(screen, shown[i]) < 200) return false;
               return true;
             },
             240);
         ASSERT_TRUE(previews) << "the previews did not all show";
         EXPECT_LT(colourfulPixels(screen, shown[2]), 50);
         EXPECT_GE(drawnPixels(screen, shown[2]), 30) << "the text file's tile is blank";
       }},
      {"rename-sheet",
       [&] {
         const std::vector<QRect> shown = tiles(waitForTiles(5));
         ASSERT_EQ(shown.size(), 5u);
         const QImage before = desktop_->screenshot();
         ASSERT_TRUE(desktop_->click(shown[2], 3));
         // The menu opens below and beside the pointer. The accessibility bus does not always
         // list a popup menu's items, so the picture says when it is up, and its keys reach the
         // third item, past Open and Show in File Manager.
         const QRect below(shown[2].center(), QSize(200, 200));
         ASSERT_TRUE(kessa::testing::eventually(
             [&] {
               const QImage now = desktop_->screenshot();
               return !now.isNull() && now.copy(below) != before.copy(below);
             },
             120))
             << "no menu opened";
         ASSERT_TRUE(desktop_->key("Down"));
         ASSERT_TRUE(desktop_->key("Down"));
         ASSERT_TRUE(desktop_->key("Down"));
         ASSERT_TRUE(desktop_->key("Return"));
         need("text", "Rename", "Rename");
         // Over the white grid the sheet stands apart: a line of the line colour all round it.
         const QRect sheet = windowBox("Rename");
         const QImage screen = desktop_->screenshot();
         ASSERT_FALSE(screen.isNull());
         const QPoint edges[] = {{sheet.left(), sheet.center().y()},
                                 {sheet.right(), sheet.center().y()},
                                 {sheet.center().x(), sheet.top()},
                                 {sheet.center().x(), sheet.bottom()}};
         for (const QPoint& edge : edges) {
           EXPECT_FALSE(differs(screen.pixel(edge), kLineColour))
               << "no frame at " << edge.x() << "," << edge.y();
         }
       }},
      {"renamed",
       [&] {
         ASSERT_TRUE(fill("text", "Rename", "Rename", "kept.txt"));
         ASSERT_TRUE(desktop_->key("Return"));
         EXPECT_TRUE(mountHolds("Pictures/kept.txt"));
         EXPECT_TRUE(kessa::testing::eventually(
             [&] {
               try {
                 rig_->service().model().entry(drive_, "/Pictures/kept.txt");
                 return true;
               } catch (const std::exception&) {
                 return false;
               }
             },
             180))
             << "the rename did not reach the service";
       }},
      {"dark", [&] { switchAppearance("Dark"); }},
      {"light-again", [&] { switchAppearance("Light"); }},
      {"signed-out-again",
       [&] {
         ASSERT_TRUE(press("Settings", "Varnex Kessa"));
         ASSERT_TRUE(press("Sign out", "Settings"));
         // Mounted drives are ejected only once the question is answered.
         ASSERT_TRUE(press("Sign Out", "Sign out and eject your drives?"));
         need("push button", "Sign in with browser", "Varnex Kessa");
         EXPECT_TRUE(closeSettings()) << "the settings did not close";
       }},
      {"new-key", [&] { connectWith(rig_->service().model().addSession()); }},
      {"mounted-again",
       [&] {
         need("label", "Mounted on this computer");
         EXPECT_TRUE(mountHolds("Pictures/kept.txt"));
         EXPECT_TRUE(mountHolds("Pictures/photo.jpg"));
         // The drive's root again: the Pictures folder and Welcome.txt.
         const QImage screen = waitForTiles(2);
         for (const QRect& tile : tiles(screen))
           EXPECT_GE(drawnPixels(screen, tile), 30) << "a blank tile";
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  if (!walk(steps)) return;
  // The program ends through its quit, and nothing of the sign-in page's address reached its
  // output.
  rig_->app().kill(SIGTERM);
  EXPECT_EQ(rig_->app().wait(120), 0);
  EXPECT_EQ(rig_->app().errors().find("/signin"), std::string::npos);
  rig_->stop(0);
}

TEST_F(InstalledProgramTest, WithoutATrayHostTheWindowSaysOnceWhereTheStatusPanelIs) {
  // A file of a kind no app on this desktop opens: xdg-open finds no handler and no browser.
  rig_->service().model().addFile(drive_, "/Plan.kessaplan", kessa::bytesOf("\x01\x02plan"));
  startOn(false);
  // The uploads of the large file: the first waits until the copy is done, the next 15 go on,
  // and the rest wait, so the screen shows the copy a third of the way (the mount sends a file
  // written in one go as changes of at most 1 MiB).
  const auto copied = std::make_shared<kessa::testing::FaultGate>();
  const auto midway = std::make_shared<kessa::testing::FaultGate>();
  constexpr std::int64_t kLarge = std::int64_t{48} << 20;
  std::vector<Step> steps = {
      {"access-key", [&] { connectWith("first-key"); }},
      {"notice", [&] { need("label", "The status panel is in the app menu"); }},
  };
  // The status panel, which a tray's icon would have opened, comes up over the sidebar above the
  // Status row.
  const std::vector<Step> panel = statusPanelSteps([&] {
    const ScreenWidget status = need("push button", "Status", "Varnex Kessa");
    EXPECT_TRUE(desktop_->click(status.box));
    return QRect(status.box.left(), status.box.top() - 480, 360, 480);
  });
  steps.insert(steps.end(), panel.begin(), panel.end());
  const std::vector<Step> rest = {
      {"no-app",
       [&] {
         // The Pictures folder, Plan.kessaplan and Welcome.txt.
         const std::vector<QRect> root = tiles(waitForTiles(3));
         ASSERT_EQ(root.size(), 3u);
         const QPoint middle = root[1].center();
         ASSERT_TRUE(
             desktop_->xdotool({"mousemove", "--sync", std::to_string(middle.x()),
                                std::to_string(middle.y()), "click", "--repeat", "2", "1"}));
         const std::string alert = "No app opens \u201cPlan.kessaplan\u201d.";
         need("label",
              "None of the apps on this computer opens this kind of file. Show it in the file "
              "manager to open it with an app of your choice.",
              alert);
         need("push button", "Show in File Manager", alert);
       }},
      {"large-copy",
       [&] {
         ASSERT_TRUE(press("OK", "No app opens \u201cPlan.kessaplan\u201d."));
         auto& service = rig_->service();
         service.inject(kessa::testing::FaultPlan::kContentWrite,
                        kessa::testing::Fault::heldAt(copied));
         service.inject(kessa::testing::FaultPlan::kContentWrite,
                        kessa::testing::Fault::delay(0).repeated(15));
         service.inject(
             kessa::testing::FaultPlan::kContentWrite,
             kessa::testing::Fault::heldAt(midway).repeated(kessa::testing::Fault::kEveryTime));
         const fs::path source = run_ / "large.bin";
         {
           std::ofstream out(source, std::ios::binary);
           std::string block(1 << 20, '\0');
           for (std::int64_t offset = 0; offset < kLarge; offset += block.size()) {
             for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = char(offset >> 20);
             out.write(block.data(), static_cast<std::streamsize>(block.size()));
           }
         }
         const kessa::testing::ProgramResult copy = kessa::testing::runProgram(
             {"cp", source.string(), (rig_->mountPoint(drive_) / "large.bin").string()}, 600);
         ASSERT_EQ(copy.status, 0) << copy.output;
         ASSERT_TRUE(kessa::testing::eventually([&] { return copied->waiting() == 1; }, 180))
             << "the first upload did not start";
         copied->open();
         ASSERT_TRUE(kessa::testing::eventually([&] { return midway->waiting() == 1; }, 180))
             << "the uploads did not go on";
         // One row for the file, saying how much of its whole 50.3 MB went: the 16 MiB (16.8
         // MB) sent before the hold, or nearly (the card reads the host's list every 2 seconds,
         // which the host saves at most 4 times a second).
         const ScreenWidget detail = needNamed(
             "label",
             [](const std::string& name) {
               return name.ends_with(" MB of 50.3 MB sent") && std::stod(name) >= 12;
             },
             "giving the file's total");
         int rows = 0;
         for (const ScreenWidget& widget : desktop_->widgets(kProgram))
           rows += widget.role == "label" && widget.name == "large.bin";
         EXPECT_EQ(rows, 1) << "the file is not one row";
         const double said = std::stod(detail.name) / 50.3;
         EXPECT_GT(said, 0.2);
         EXPECT_LT(said, 0.5);
         // The bar under the line: the ink fills that share of its track, not all of it.
         const QImage screen = desktop_->screenshot();
         ASSERT_FALSE(screen.isNull());
         std::optional<double> drawn;
         for (int y = detail.box.bottom() + 1; y < detail.box.bottom() + 16 && !drawn; ++y) {
           int ink = 0, track = 0;
           for (int x = detail.box.left(); x <= detail.box.right(); ++x) {
             ink += !differs(screen.pixel(x, y), kInkColour);
             track += !differs(screen.pixel(x, y), kLineColour);
           }
           if (ink + track > detail.box.width() / 2) drawn = double(ink) / double(ink + track);
         }
         ASSERT_TRUE(drawn) << "no bar under the file's line";
         EXPECT_NEAR(*drawn, said, 0.05);
       }},
      {"uploaded",
       [&] {
         midway->open();
         EXPECT_TRUE(kessa::testing::eventually(
             [&] {
               try {
                 return rig_->service().model().entry(drive_, "/large.bin")["size"] == kLarge;
               } catch (const std::exception&) {
                 return false;
               }
             },
             300))
             << "the copy did not reach the service";
       }},
      {"offline",
       [&] {
         rig_->service().stopServing();
         need("label", "\u201cDrive 1\u201d is offline");
         needNamed(
             "label",
             [](const std::string& name) {
               return name.starts_with(
                   "Files kept offline still open, and the changes you save wait on this "
                   "computer until the connection is back. Trying again");
             },
             "saying what still works");
         // What it says still works does: a file saved into the mount meanwhile is kept.
         const kessa::testing::ProgramResult saved =
             kessa::testing::runProgram({"sh", "-c", "printf 'saved offline' > \"$0\"",
                                         (rig_->mountPoint(drive_) / "offline.txt").string()},
                                        120);
         ASSERT_EQ(saved.status, 0) << saved.output;
         // The one banner: neither the mounted drive's own banner nor an upload card beside it.
         for (const ScreenWidget& widget : desktop_->widgets(kProgram)) {
           EXPECT_NE(widget.name, "Mounted on this computer") << "a second banner";
           EXPECT_NE(widget.name, "Syncing saved changes") << "an upload card";
         }
       }},
      {"online-again",
       [&] {
         rig_->service().serveAgain();
         need("label", "Mounted on this computer");
         // The change saved offline waited and goes up once the service is back.
         EXPECT_TRUE(kessa::testing::eventually(
             [&] {
               try {
                 return rig_->service().model().entry(drive_, "/offline.txt")["size"] == 13;
               } catch (const std::exception&) {
                 return false;
               }
             },
             300))
             << "the change saved offline did not reach the service";
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  walk(steps);
}

}  // namespace
}  // namespace varnex::testing
