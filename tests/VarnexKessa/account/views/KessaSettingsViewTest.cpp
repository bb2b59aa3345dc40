// The settings window offscreen over the model's fixture: it opens on General without a refresh,
// refreshes the Advanced figures once when Advanced is chosen, and its General page follows the
// model (an access-key connection, a running transfer, a refused credential) and stores and
// applies the appearance at once.
#include <gtest/gtest.h>

#include <QApplication>

#include "VarnexKessa/account/presenters/AppearanceChoice.h"
#include "VarnexKessa/account/views/KessaSettingsView.h"
#include "VarnexKessa/account/views/StorageSettingsPage.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

// Opens a settings window over a model, clicks its section and page buttons, and checks the
// outcome in the widgets, the model and the stored settings. The refresh and sign-out callbacks
// only count their calls, in refreshes and signOuts. Work waits in two queues and the tests turn
// both: executor_ for tasks, and Qt's event loop, through settle(), for redraws. A redraw can
// replace a page, so a page pointer is fetched from the window again after a step that causes one.
class KessaSettingsViewTest : public ModelFixture {
 protected:
  KessaSettingsViewTest() { offscreenApp(); }
  // Theme keeps the appearance in static state shared by the whole process, so a dark choice left
  // behind would reach the tests that run later.
  ~KessaSettingsViewTest() override { Theme::setAppearance(Appearance::light); }

  // The parts take the caller's model and callbacks that hold this. Declare the model before the
  // window in a test, so that the window, destroyed in reverse order, goes first.
  std::unique_ptr<KessaSettingsView> makeWindow(KessaModel& model) {
    auto window = std::make_unique<KessaSettingsView>(
        SettingsWindowParts{.general = {.model = model,
                                        .browserSignIn = browserSignIn_,
                                        .openLink = [](const std::string&) {},
                                        .settings = settings_,
                                        .signOut = [this] { ++signOuts; },
                                        .dismiss = {},
                                        .appearanceChanged = {}},
                            .executor = executor_,
                            .workers = *workers_,
                            .refresh = [this]() -> MainTask {
                              // The co_return makes this lambda a coroutine. Its body reaches this
                              // through the lambda object, so that object has to live until the
                              // body has run.
                              ++refreshes;
                              co_return;
                            },
                            .pages = {}});
    window->show();
    // Runs whatever opening the window queued, so that a refresh started by mistake would already
    // be counted when a test expects 0.
    executor_.runUntilIdle();
    return window;
  }
  // Lets the window's queued redraws run, and then the showing of what they placed.
  static void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }

  int refreshes = 0;
  int signOuts = 0;
};

TEST_F(KessaSettingsViewTest, ItOpensOnGeneralAndRefreshesOnlyForAdvancedOnce) {
  auto model = makeModel();
  auto window = makeWindow(*model);
  EXPECT_EQ(window->size(), QSize(850, 560));
  // An ASSERT, since the sections are picked by index below: 0 is General, 1 the storage page, 2
  // Advanced.
  ASSERT_EQ(window->sectionButtons().size(), 3u);
  EXPECT_TRUE(window->sectionButtons()[0]->isChecked());
  EXPECT_NE(window->generalPage(), nullptr);
  EXPECT_EQ(refreshes, 0);

  window->sectionButtons()[2]->click();
  executor_.runUntilIdle();
  settle();
  EXPECT_EQ(window->presenter().section(), "Advanced");
  EXPECT_TRUE(window->sectionButtons()[2]->isChecked());
  // The general page exists only while its section is shown; on another section the accessor gives
  // null.
  EXPECT_EQ(window->generalPage(), nullptr);
  // Pressing the section that is already chosen must start nothing: the count goes from 0 to 1
  // with the first press and stays at 1.
  window->sectionButtons()[2]->click();
  executor_.runUntilIdle();
  settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(window->closeButton().accessibleName(), "Close settings");

  model->error.set("Could not sign out.");
  EXPECT_TRUE(window->errorLabel().isVisibleTo(window.get()));
  EXPECT_EQ(window->errorLabel().text(), "Could not sign out.");
  model->error.set(std::nullopt);
  EXPECT_FALSE(window->errorLabel().isVisibleTo(window.get()));
}

TEST_F(KessaSettingsViewTest, TheAccountGroupFollowsTheConnection) {
  auto model = makeModel();
  auto window = makeWindow(*model);
  // No connection yet: the sign-in panel.
  ASSERT_NE(window->generalPage(), nullptr);
  EXPECT_NE(window->generalPage()->signInView(), nullptr);
  EXPECT_EQ(window->generalPage()->signOutButton(), nullptr);

  connect(*model);
  // The account group is rebuilt by a queued redraw, so the page is fetched only after it has run.
  settle();
  GeneralSettingsPage* page = window->generalPage();
  ASSERT_NE(page->signOutButton(), nullptr);
  EXPECT_EQ(page->signInView(), nullptr);
  EXPECT_EQ(page->emailDetail()->text(), "Connected with an access key");
  EXPECT_TRUE(page->signOutButton()->isEnabled());
  // The button is switched on the page in place, with no settle() and through the same pointer.
  // Back at 0 transfers it is enabled again, which the click below needs: Qt ignores click() on a
  // disabled button, and signOuts would stay 0.
  model->activeTransfers.set(1);
  EXPECT_FALSE(page->signOutButton()->isEnabled());
  model->activeTransfers.set(0);
  page->signOutButton()->click();
  EXPECT_EQ(signOuts, 1);

  // A refused credential outweighs the connection made above: the sign-in panel returns in place
  // of the sign-out button.
  model->needsSignIn.set(true);
  settle();
  EXPECT_NE(window->generalPage()->signInView(), nullptr);
  EXPECT_EQ(window->generalPage()->signOutButton(), nullptr);
}

TEST_F(KessaSettingsViewTest, TheStoragePageListsTheDrivesAndMountsOrOpensThem) {
  auto model = makeModel();
  connect(*model);
  auto window = makeWindow(*model);
  window->sectionButtons()[1]->click();
  settle();
  auto* page = window->findChild<StorageSettingsPage*>();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->driveButtons().size(), model->drives.get().size());
  // Guards the front() calls below, which are undefined on an empty list.
  ASSERT_FALSE(page->driveButtons().empty());
  const kessa::Drive& first = model->drives.get().front();
  EXPECT_EQ(page->driveDetails().front().toStdString(),
            std::to_string(first.files) + " files \u00b7 " + ByteCountText::of(first.size));
  // Connecting mounted the drives: the button opens the folder and mounts nothing again.
  ASSERT_TRUE(model->isMounted(first.id));
  EXPECT_EQ(page->driveButtons().front()->text(), "Open in the file manager");
  // Taken before the click, so that an equal count afterwards shows that opening the folder added
  // no mount.
  const std::size_t mounts = model->mounts().size();
  page->driveButtons().front()->click();
  ASSERT_TRUE(runUntil([&] { return !desktop_.calls.empty(); }));
  EXPECT_EQ(desktop_.calls.front(), "open " + *model->mountPath(first.id));
  EXPECT_EQ(model->mounts().size(), mounts);

  model->eject(first.id);
  // Ejected once the model dropped its controller and said so.
  ASSERT_TRUE(runUntil([&] { return !model->mounts().contains(first.id); }));
  settle();
  page = window->findChild<StorageSettingsPage*>();
  EXPECT_EQ(page->driveButtons().front()->text(), "Mount");
  page->driveButtons().front()->click();
  ASSERT_TRUE(runUntil([&] { return model->isMounted(first.id); }));
  waitForMounts(*model);
  settle();
  // Asks for the page again, as the mount's redraw may have replaced the one found before the
  // click.
  page = window->findChild<StorageSettingsPage*>();
  EXPECT_EQ(page->driveButtons().front()->text(), "Open in the file manager");
}

TEST_F(KessaSettingsViewTest, AnAppearancePressIsStoredAndAppliedAtOnce) {
  settings_.set(AppearanceChoice::kKey, std::string("Sepia"));  // no choice of the three
  auto model = makeModel();
  auto window = makeWindow(*model);
  const auto& buttons = window->generalPage()->appearanceButtons();
  ASSERT_EQ(buttons.size(), 3u);
  // An unknown stored text is not turned into a default: "Sepia" leaves all three buttons
  // unchecked.
  for (QAbstractButton* button : buttons) EXPECT_FALSE(button->isChecked());

  // Index 2 is Dark and index 1 is Light. The buttons reference belongs to the page shown at
  // opening, which this press redraws, so it is not used after this line.
  buttons[2]->click();
  settle();
  EXPECT_EQ(settings_.get<std::string>(AppearanceChoice::kKey), "Dark");
  EXPECT_EQ(Theme::appearance(), Appearance::dark);
  // Redrawn: the new page shows the choice, in the dark colours.
  EXPECT_TRUE(window->generalPage()->appearanceButtons()[2]->isChecked());
  EXPECT_EQ(window->palette().color(QPalette::Window), Theme::palette(Appearance::dark).panel);

  // The way back is checked too, from the rebuilt page: the press must replace both the stored
  // "Dark" and the live theme.
  window->generalPage()->appearanceButtons()[1]->click();
  settle();
  EXPECT_EQ(settings_.get<std::string>(AppearanceChoice::kKey), "Light");
  EXPECT_EQ(Theme::appearance(), Appearance::light);
}

}  // namespace
}  // namespace varnex::testing
