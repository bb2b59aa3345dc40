// The main menu offscreen: the items in order with their application-wide shortcuts, "Check for
// Updates…" enabled only while the updater can check and shown only while the app updates
// itself, and the actions reaching their handlers.
#include <gtest/gtest.h>

#include <QMenu>

#include "VarnexKessa/launcher/view/MainMenu.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

TEST(MainMenuTest, ItemsShortcutsAndTheUpdateRule) {
  offscreenApp();
  QMenuBar bar;
  bool canCheck = false;
  bool offers = true;
  int searched = 0;
  MainMenu::build(
      bar, {{MenuAction::showSearch, [&] { ++searched; }}}, [&] { return canCheck; },
      [&] { return offers; });
  ASSERT_EQ(bar.actions().size(), 2);
  QMenu* app = bar.actions()[0]->menu();
  QStringList titles;
  for (QAction* action : app->actions()) titles << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(titles,
            (QStringList{"Open Kessa", "Search Kessa", "Show Status Panel", "Settings\u2026", "-",
                         "Check for Updates\u2026", "-", "Quit Varnex Kessa"}));
  QAction* search = MainMenu::find(bar, "Search Kessa");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->shortcut(), QKeySequence("Ctrl+K"));
  EXPECT_EQ(search->shortcutContext(), Qt::ApplicationShortcut);
  EXPECT_EQ(MainMenu::find(bar, "Settings\u2026")->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_EQ(MainMenu::find(bar, "Quit Varnex Kessa")->shortcut(), QKeySequence("Ctrl+Q"));
  search->trigger();
  EXPECT_EQ(searched, 1);

  QAction* updates = MainMenu::find(bar, "Check for Updates\u2026");
  emit app->aboutToShow();
  EXPECT_FALSE(updates->isEnabled());
  EXPECT_TRUE(search->isEnabled());
  canCheck = true;
  emit app->aboutToShow();
  EXPECT_TRUE(updates->isEnabled());
  EXPECT_TRUE(updates->isVisible());
  offers = false;
  emit app->aboutToShow();
  EXPECT_FALSE(updates->isVisible());
  EXPECT_TRUE(search->isVisible());
  EXPECT_EQ(bar.actions()[1]->text(), "Edit");
  EXPECT_EQ(bar.actions()[1]->menu()->actions().size(), 5);
}

}  // namespace
}  // namespace varnex::testing
