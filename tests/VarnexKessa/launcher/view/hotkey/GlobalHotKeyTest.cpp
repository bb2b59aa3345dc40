// The hot key and the panel on a real X server: Xvfb, keys and the pointer scripted with xdotool.
// (Qt 6.4 makes its screens from RandR outputs only, and Xvfb has one, so the choice between two
// screens is PanelPlacement's test.) Super+Shift+Space shows the panel centred on the screen
// under the pointer, its top 23 % down, and hides it again; it grows downwards; focusing
// another window hides it, but not while a sheet is open; another client holding the grab first
// leaves the app without a hot key (shortcutUnavailable), and so does a Wayland session.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <cstdlib>
#include <initializer_list>

#include "VarnexKessa/launcher/view/LauncherShell.h"
#include "VarnexKessa/launcher/view/StatusPopover.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/updates/view/UpdateReminderView.h"
#include "tests/VarnexKessa/launcher/LauncherFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its caches until exit, and libdbus (Qt's xcb plugin asks the desktop's theme
// over it) one buffer: only their own allocations are excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

namespace varnex::testing {
namespace {

// An Xvfb of one 1600 × 900 screen, and the one QApplication on it.
struct XServer {
  kessa::testing::Xvfb server{"1600x900x24"};
  QApplication* app = nullptr;

  XServer() {
    if (server.display().empty()) return;
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "hotkey-tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    Theme::setResourceFolder(KESSA_SHELL_RESOURCES);
    Theme::registerFonts();
  }
  ~XServer() { delete app; }
};

XServer* server = nullptr;

// Another client that holds Super+Shift+Space (every lock variant) for as long as it lives: a
// connection of its own is another client to the server. (A forked child doing the same could
// hang in the X library's or the allocator's locks, copied from a parent that runs threads.)
class HeldGrab {
 public:
  HeldGrab() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
      ADD_FAILURE() << "cannot connect to the X server";
      return;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x20);
    for (int lock : std::initializer_list<int>{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
      if (xcb_generic_error_t* error = xcb_request_check(
              connection_,
              xcb_grab_key_checked(connection_, 1, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | lock,
                                   codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))) {
        ADD_FAILURE() << "the grab was refused with X error " << int{error->error_code};
        std::free(error);
      }
    std::free(codes);
    xcb_key_symbols_free(symbols);
  }
  ~HeldGrab() { xcb_disconnect(connection_); }
  HeldGrab(const HeldGrab&) = delete;
  HeldGrab& operator=(const HeldGrab&) = delete;

 private:
  xcb_connection_t* connection_;
};

class GlobalHotKeyTest : public LauncherFixture {
 protected:
  static void SetUpTestSuite() { server = new XServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    LauncherFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(server->app, nullptr) << "Xvfb did not start";
    model_ = makeModel();
    model_->catalog.mountAvailable.set(false);
  }
  void TearDown() override {
    shell_.reset();
    events();
  }
  void makeShell(GlobalHotKey::Environment environment = {}) {
    shell_ = std::make_unique<LauncherShell>(*model_, executor_, *workers_, imports_,
                                             LauncherSources{}, PanelFactory::withAccountSheets(),
                                             LauncherShell::AppActions{}, std::move(environment));
  }
  static void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  }
  void events() {
    for (int round = 0; round < 3; ++round) {
      QApplication::processEvents();
      executor_.runUntilIdle();
    }
  }
  // Runs Qt's and the model's events until `done` holds; false after 30 s.
  bool until(const std::function<bool()>& done) {
    return kessa::testing::eventually(
        [&] {
          events();
          return done();
        },
        30);
  }

  std::unique_ptr<LauncherShell> shell_;
};

TEST_F(GlobalHotKeyTest, TheKeyShowsThePanelOnThePointersScreenAndHidesIt) {
  makeShell();
  shell_->start();
  ASSERT_FALSE(model_->surfaces.shortcutUnavailable.get());
  // The status panel holds the update reminder in its slot.
  EXPECT_NE(shell_->tray().popover().findChild<UpdateReminderView*>(), nullptr);
  SearchPanel& panel = shell_->panel();

  xdotool("mousemove 1500 700");
  xdotool("key super+shift+space");
  ASSERT_TRUE(until([&] { return panel.isVisible() && panel.pos() != QPoint(0, 0); }));
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::search);
  EXPECT_EQ(panel.pos(), QPoint(static_cast<int>(800 - 355.5), static_cast<int>(0.23 * 900)));

  // Growing keeps the top-left edge and the width.
  const QPoint topLeft = panel.pos();
  shell_->launcher().setQuery("   ");
  ASSERT_TRUE(until([&] { return panel.height() == 191; }));
  EXPECT_EQ(panel.pos(), topLeft);
  EXPECT_EQ(panel.width(), 711);

  xdotool("key super+shift+space");
  ASSERT_TRUE(until([&] { return !panel.isVisible(); }));
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::workspace);
}

TEST_F(GlobalHotKeyTest, AnotherWindowTakingTheFocusHidesThePanelUnlessASheetIsOpen) {
  makeShell();
  shell_->start();
  SearchPanel& panel = shell_->panel();
  QWidget other;
  other.setWindowTitle("another window");
  other.resize(300, 200);
  other.show();

  shell_->showSearch();
  ASSERT_TRUE(until([&] { return panel.isActiveWindow(); }));
  model_->surfaces.showConnection.set(true);
  ASSERT_TRUE(until([&] { return panel.view().sheetOpen(); }));
  // The sheet takes the focus once it is mapped: another window asking before that loses it.
  QDialog* sheet = panel.view().sheet(LauncherView::Sheet::connection);
  ASSERT_TRUE(until([&] { return sheet->isActiveWindow(); }));
  other.activateWindow();
  events();
  EXPECT_TRUE(until([&] { return other.isActiveWindow(); }));
  events();
  EXPECT_TRUE(panel.isVisible());

  panel.view().sheet(LauncherView::Sheet::connection)->reject();
  shell_->showSearch();
  ASSERT_TRUE(until([&] { return panel.isActiveWindow() && !panel.view().sheetOpen(); }));
  other.activateWindow();
  EXPECT_TRUE(until([&] { return !panel.isVisible(); }));
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::workspace);
}

TEST_F(GlobalHotKeyTest, AGrabHeldElsewhereOrAWaylandSessionLeavesNoHotKey) {
  {
    HeldGrab holder;
    makeShell();
    shell_->start();
    EXPECT_TRUE(model_->surfaces.shortcutUnavailable.get());
    // The app still shows its panel from the menu's "Search Kessa".
    shell_->showSearch();
    EXPECT_TRUE(until([&] { return shell_->panel().isVisible(); }));
    shell_.reset();
  }
  model_->surfaces.shortcutUnavailable.set(false);
  makeShell([](const std::string& name) -> std::optional<std::string> {
    if (name == "WAYLAND_DISPLAY") return "wayland-0";
    return std::nullopt;
  });
  shell_->start();
  EXPECT_TRUE(model_->surfaces.shortcutUnavailable.get());
}

}  // namespace
}  // namespace varnex::testing
