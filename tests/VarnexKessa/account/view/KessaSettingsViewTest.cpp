// The settings window offscreen over the model's fixture: it opens on General without a refresh,
// refreshes the Advanced figures once when Advanced is chosen, and its General page follows the
// model (an access-key connection, a running transfer, a refused credential) and stores and
// applies the appearance at once. Its Advanced page reads the real model's cache figures, hands
// the model the chosen limit, saves a new network policy once, opens its three sheets and closes
// the window before it runs the file manager's setup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <map>

#include "VarnexKessa/account/AppearanceChoice.h"
#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/account/view/KessaSettingsView.h"
#include "VarnexKessa/account/view/SegmentedChoice.h"
#include "VarnexKessa/account/view/StorageSettingsPage.h"
#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/CountText.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

class KessaSettingsViewTest : public ModelFixture {
 protected:
  KessaSettingsViewTest() { offscreenApp(); }
  ~KessaSettingsViewTest() override { Theme::setAppearance(Appearance::light); }

  // The window with the model's own refresh, or a counting one.
  std::unique_ptr<KessaSettingsView> makeWindow(KessaModel& model, bool modelRefresh = false) {
    SettingsWindowPresenter::Refresh refresh = [this]() -> MainTask {
      ++refreshes;
      co_return;
    };
    if (modelRefresh) refresh = KessaSettingsView::refreshOf(model);
    const auto sheet = [this](const char* name) {
      return [this, name](KessaModel&, std::function<void()> done) {
        sheetsMade.push_back(name);
        dones[name] = std::move(done);
        return std::make_unique<QLabel>(name);
      };
    };
    auto window = std::make_unique<KessaSettingsView>(SettingsWindowParts{
        .general = {.model = model,
                    .browserSignIn = browserSignIn_,
                    .openLink = [](const std::string&) {},
                    .settings = settings_,
                    .signOut = [this] { ++signOuts; },
                    .dismiss = {},
                    .appearanceChanged = {}},
        .executor = executor_,
        .workers = *workers_,
        .refresh = std::move(refresh),
        .sheets = {.accessKeys = [this](KessaModel& shown,
                                        std::function<void()> done) -> std::unique_ptr<QWidget> {
                     sheetsMade.push_back("keys");
                     return std::make_unique<AccessKeysView>(shown, std::move(done));
                   },
                   .offlineFiles = sheet("offline"),
                   .savedChanges = sheet("saved")},
        .setup = [this] { setupsWhileOpen.push_back(shownWindow && shownWindow->isVisible()); },
        .applyNetworkPolicy =
            [this, &model] {
              ++policySaves;
              model.applyNetworkPolicy();
            }});
    shownWindow = window.get();
    window->show();
    executor_.runUntilIdle();
    return window;
  }
  // Runs Qt's events and the model's executor until `done` holds: a press leaves the redraw it
  // asks for to the executor, and the widgets the redraw places are shown by queued events of
  // their own. False when it still does not hold once both have run dry many times over.
  bool settle(const std::function<bool()>& done) {
    for (int round = 0; round < 100 && !done(); ++round) {
      QApplication::processEvents();
      executor_.runUntilIdle();
    }
    return done();
  }
  // Whether the jobs posted so far have run, for a press that should change nothing.
  std::function<bool()> queuedSoFar() {
    auto ran = std::make_shared<bool>(false);
    executor_.post([ran] { *ran = true; });
    return [ran] { return *ran; };
  }
  static bool shows(const QWidget* widget) { return widget != nullptr && widget->isVisible(); }

  // Shows Advanced and lets its refresh run.
  AdvancedSettingsPage& showAdvanced(KessaSettingsView& window) {
    window.sectionButtons()[2]->click();
    EXPECT_TRUE(settle([&] { return shows(window.advancedPage()); }));
    executor_.runUntilIdle();
    EXPECT_NE(window.advancedPage(), nullptr);
    return *window.advancedPage();
  }

  int refreshes = 0;
  int signOuts = 0;
  int policySaves = 0;
  std::vector<std::string> sheetsMade;
  std::map<std::string, std::function<void()>> dones;
  std::vector<bool> setupsWhileOpen;
  KessaSettingsView* shownWindow = nullptr;
};

TEST_F(KessaSettingsViewTest, ItOpensOnGeneralAndRefreshesOnlyForAdvancedOnce) {
  auto model = makeModel();
  auto window = makeWindow(*model);
  EXPECT_EQ(window->size(), QSize(850, 560));
  ASSERT_EQ(window->sectionButtons().size(), 3u);
  EXPECT_TRUE(window->sectionButtons()[0]->isChecked());
  EXPECT_NE(window->generalPage(), nullptr);
  EXPECT_EQ(refreshes, 0);

  window->sectionButtons()[2]->click();
  executor_.runUntilIdle();
  ASSERT_TRUE(settle([&] { return shows(window->advancedPage()); }));
  EXPECT_EQ(window->presenter().section(), "Advanced");
  EXPECT_TRUE(window->sectionButtons()[2]->isChecked());
  EXPECT_EQ(window->generalPage(), nullptr);
  window->sectionButtons()[2]->click();
  executor_.runUntilIdle();
  ASSERT_TRUE(settle(queuedSoFar()));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(window->closeButton().accessibleName(), "Close settings");

  model->surfaces.error.set("Could not sign out.");
  EXPECT_TRUE(window->errorLabel().isVisibleTo(window.get()));
  EXPECT_EQ(window->errorLabel().text(), "Could not sign out.");
  model->surfaces.error.set(std::nullopt);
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
  ASSERT_TRUE(settle([&] { return shows(window->generalPage()->signOutButton()); }));
  GeneralSettingsPage* page = window->generalPage();
  ASSERT_NE(page->signOutButton(), nullptr);
  EXPECT_EQ(page->signInView(), nullptr);
  EXPECT_EQ(page->emailDetail()->text(), "Connected with an access key");
  EXPECT_TRUE(page->signOutButton()->isEnabled());
  model->transfers.activeTransfers.set(1);
  EXPECT_FALSE(page->signOutButton()->isEnabled());
  model->transfers.activeTransfers.set(0);
  page->signOutButton()->click();
  EXPECT_EQ(signOuts, 1);

  model->session.needsSignIn.set(true);
  ASSERT_TRUE(settle([&] { return shows(window->generalPage()->signInView()); }));
  EXPECT_NE(window->generalPage()->signInView(), nullptr);
  EXPECT_EQ(window->generalPage()->signOutButton(), nullptr);
}

TEST_F(KessaSettingsViewTest, TheStoragePageListsTheDrivesAndMountsOrOpensThem) {
  auto model = makeModel();
  connect(*model);
  auto window = makeWindow(*model);
  window->sectionButtons()[1]->click();
  ASSERT_TRUE(settle([&] { return shows(window->findChild<StorageSettingsPage*>()); }));
  auto* page = window->findChild<StorageSettingsPage*>();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->driveButtons().size(), model->catalog.drives.get().size());
  ASSERT_FALSE(page->driveButtons().empty());
  const kessa::Drive& first = model->catalog.drives.get().front();
  EXPECT_EQ(
      page->driveDetails().front().toStdString(),
      CountText::of(first.files, "file", "files") + " \u00b7 " + ByteCountText::of(first.size));
  // Connecting mounted the drives: the button opens the folder and mounts nothing again.
  ASSERT_TRUE(model->catalog.isMounted(first.id));
  EXPECT_EQ(page->driveButtons().front()->text(), "Open in File Manager");
  const std::size_t mounts = model->catalog.mounts().size();
  page->driveButtons().front()->click();
  ASSERT_TRUE(runUntil([&] { return !desktop_.calls.empty(); }));
  EXPECT_EQ(desktop_.calls.front(), "open " + *model->catalog.mountPath(first.id));
  EXPECT_EQ(model->catalog.mounts().size(), mounts);

  model->eject(first.id);
  // Ejected once the model dropped its controller and said so.
  ASSERT_TRUE(runUntil([&] { return !model->catalog.mounts().contains(first.id); }));
  EXPECT_TRUE(settle([&] { return page->driveButtons().front()->text() == "Mount"; }));
  EXPECT_EQ(window->findChild<StorageSettingsPage*>(), page);
  page->driveButtons().front()->click();
  ASSERT_TRUE(runUntil([&] { return model->catalog.isMounted(first.id); }));
  waitForMounts(*model);
  // The page follows the drives' mount states, which the polling loop sets from the mount table.
  tick(*model);
  EXPECT_TRUE(
      settle([&] { return page->driveButtons().front()->text() == "Open in File Manager"; }));
}

TEST_F(KessaSettingsViewTest, AnAppearancePressIsStoredAndAppliedAtOnce) {
  settings_.set(AppearanceChoice::kKey, std::string("Sepia"));  // no choice of the three
  auto model = makeModel();
  auto window = makeWindow(*model);
  const auto& buttons = window->generalPage()->appearanceButtons();
  ASSERT_EQ(buttons.size(), 3u);
  for (QAbstractButton* button : buttons) EXPECT_FALSE(button->isChecked());

  const GeneralSettingsPage* before = window->generalPage();
  buttons[2]->click();
  // Redrawn: a new page.
  ASSERT_TRUE(
      settle([&] { return window->generalPage() != before && shows(window->generalPage()); }));
  EXPECT_EQ(settings_.get<std::string>(AppearanceChoice::kKey), "Dark");
  EXPECT_EQ(Theme::appearance(), Appearance::dark);
  // Redrawn: the new page shows the choice, in the dark colours.
  EXPECT_TRUE(window->generalPage()->appearanceButtons()[2]->isChecked());
  EXPECT_EQ(window->palette().color(QPalette::Window), Theme::palette(Appearance::dark).panel);

  before = window->generalPage();
  window->generalPage()->appearanceButtons()[1]->click();
  ASSERT_TRUE(
      settle([&] { return window->generalPage() != before && shows(window->generalPage()); }));
  EXPECT_EQ(settings_.get<std::string>(AppearanceChoice::kKey), "Light");
  EXPECT_EQ(Theme::appearance(), Appearance::light);
}

TEST_F(KessaSettingsViewTest, AdvancedReadsTheModelsCacheFiguresAndHandsItTheChosenLimit) {
  auto model = makeModel();
  connect(*model);
  auto window = makeWindow(*model, true);
  // Opening on General read nothing.
  EXPECT_FALSE(model->network.cacheUsage.get());
  AdvancedSettingsPage& page = showAdvanced(*window);
  ASSERT_TRUE(
      runUntil([&] { return model->network.cacheUsage.get() && !model->network.cacheBusy.get(); }));
  const kessa::ContentCacheUsage usage = *model->network.cacheUsage.get();
  EXPECT_EQ(page.usageTitle().text().toStdString(),
            ByteCountText::of(usage.bytes + usage.previewBytes) + " on disk");
  EXPECT_TRUE(page.clearButton().isEnabled());
  EXPECT_EQ(page.clearButton().text(), "Clear cache");
  ASSERT_TRUE(page.limitRow().isVisibleTo(&page));
  EXPECT_EQ(page.locationDetail().text().toStdString(),
            model->network.cacheSettings.get()->directory.string());
  // No limit of the user's: "Automatic", up to the limit in force.
  ASSERT_FALSE(model->network.cacheSettings.get()->limitBytes);
  EXPECT_EQ(page.limitPicker().currentText(), "Automatic");
  EXPECT_EQ(page.limitDetail().text().toStdString(),
            "Automatic · up to " +
                ByteCountText::of(model->network.cacheSettings.get()->effectiveLimitBytes));

  // "No disk cache" is the limit 0; the picker shows it once the model stored it.
  page.limitPicker().activated(1);
  EXPECT_EQ(page.limitPicker().currentText(), "Automatic");
  ASSERT_TRUE(runUntil([&] {
    return model->network.cacheSettings.get()->limitBytes == std::optional<std::int64_t>(0) &&
           !model->network.cacheBusy.get();
  }));
  EXPECT_EQ(page.limitPicker().currentText(), "No disk cache");
  EXPECT_EQ(page.limitDetail().text(), "Shared by all drives. Reduced when disk space is low.");
  EXPECT_EQ(page.cacheNotice().text().toStdString(), KessaModel::kCacheSaved);
  EXPECT_TRUE(page.cacheNotice().isVisibleTo(&page));
  page.limitPicker().activated(0);
  ASSERT_TRUE(runUntil([&] {
    return !model->network.cacheSettings.get()->limitBytes && !model->network.cacheBusy.get();
  }));
  EXPECT_EQ(page.limitPicker().currentText(), "Automatic");

  // "Change…" asks the model's folder panel; "Clear cache" empties the cache without asking.
  page.locationButton().click();
  EXPECT_EQ(panels_.folders.size(), 1u);
  panels_.answer(std::nullopt);
  page.clearButton().click();
  ASSERT_TRUE(runUntil([&] {
    return model->network.cacheNotice.get() ==
           std::optional<std::string>(KessaModel::kCacheCleared);
  }));
  EXPECT_EQ(page.cacheNotice().text().toStdString(), KessaModel::kCacheCleared);

  // A stored limit that is no choice selects nothing; a running operation disables the group.
  kessa::ContentCacheSettings odd = *model->network.cacheSettings.get();
  odd.limitBytes = 12'345;
  model->network.cacheSettings.set(odd);
  EXPECT_EQ(page.limitPicker().currentIndex(), -1);
  model->network.cacheBusy.set(true);
  EXPECT_EQ(page.clearButton().text(), "Please wait…");
  EXPECT_FALSE(page.clearButton().isEnabled());
  EXPECT_FALSE(page.refreshButton().isEnabled());
  EXPECT_FALSE(page.limitPicker().isEnabled());
  EXPECT_FALSE(page.locationButton().isEnabled());
}

TEST_F(KessaSettingsViewTest, BeforeAnyCheckTheCacheShowsNoFigure) {
  auto model = makeModel();
  auto window = makeWindow(*model);
  AdvancedSettingsPage& page = showAdvanced(*window);
  EXPECT_EQ(page.usageTitle().text(), "Cache usage unavailable");
  EXPECT_FALSE(page.clearButton().isEnabled());
  EXPECT_FALSE(page.limitRow().isVisibleTo(&page));
  EXPECT_FALSE(page.cacheNotice().isVisibleTo(&page));
  EXPECT_EQ(page.offlineTitle().text(), "0 items kept offline");
  model->transfers.offlineCopies.set({{"Work:/notes.txt", kessa::OfflineCopy{}}});
  EXPECT_EQ(page.offlineTitle().text(), "1 item kept offline");
  EXPECT_EQ(page.traffic().text(), "Downloaded 0 bytes · Uploaded 0 bytes");
  EXPECT_EQ(page.shortcutKey().text(), "Shift+Super+Space");
  EXPECT_EQ(page.shortcutDetail().text(), "Open search from any app.");
  model->surfaces.shortcutUnavailable.set(true);
  EXPECT_EQ(page.shortcutDetail().text(),
            "This shortcut is already used by another app. Use Search from the app's menu.");
  // Not connected: no setup to offer, and the two sheets of the account cannot open.
  EXPECT_FALSE(page.setupButton().isVisibleTo(&page));
  EXPECT_FALSE(page.offlineButton().isEnabled());
  EXPECT_FALSE(page.keysButton().isEnabled());
  EXPECT_TRUE(page.reviewButton().isEnabled());
  // The saved changes' detail follows the model while the page shows.
  EXPECT_EQ(page.savedChangesDetail().text(),
            "Review changes saved locally before they reach the cloud.");
  model->saved.savedChangesIssue.set("Could not check changes saved on this computer.");
  EXPECT_EQ(page.savedChangesDetail().text(),
            "Some drive changes are waiting to upload or need attention.");
}

TEST_F(KessaSettingsViewTest, ANewNetworkPolicyIsSavedOnceAndShowingThePageSavesNothing) {
  auto model = makeModel();
  auto window = makeWindow(*model);
  AdvancedSettingsPage& page = showAdvanced(*window);
  EXPECT_EQ(policySaves, 0);
  EXPECT_EQ(page.policyPicker().selected(), 0);
  EXPECT_EQ(page.policyDescription().text(), "Uses your available connection speed");

  page.policyPicker().buttons()[1]->click();
  EXPECT_EQ(policySaves, 1);
  EXPECT_EQ(model->network.policy.get(), kessa::NetworkPolicy::lowImpact);
  EXPECT_EQ(settings_.get<std::string>(KessaModel::kNetworkPolicyKey), "lowImpact");
  EXPECT_EQ(page.policyPicker().selected(), 1);
  EXPECT_EQ(page.policyDescription().text(), "Up to 1.0 MB/s down · 262.1 kB/s up");
  // The segment in force again: nothing to save.
  page.policyPicker().buttons()[1]->click();
  EXPECT_EQ(policySaves, 1);
  // Leaving and coming back shows the stored choice and saves nothing.
  window->sectionButtons()[0]->click();
  ASSERT_TRUE(settle([&] { return shows(window->generalPage()); }));
  AdvancedSettingsPage& again = showAdvanced(*window);
  EXPECT_EQ(again.policyPicker().selected(), 1);
  EXPECT_EQ(policySaves, 1);
}

TEST_F(KessaSettingsViewTest, TheAdvancedSheetsOpenOverTheWindowAndTheSetupRunsOnceItClosed) {
  auto model = makeModel();
  connect(*model);
  auto window = makeWindow(*model);
  AdvancedSettingsPage& page = showAdvanced(*window);
  ASSERT_TRUE(page.keysButton().isEnabled());

  page.keysButton().click();
  QDialog* keys = window->sheet(KessaSettingsView::Sheet::accessKeys);
  ASSERT_NE(keys, nullptr);
  EXPECT_NE(keys->findChild<AccessKeysView*>(), nullptr);
  EXPECT_EQ(keys->parentWidget(), window.get());
  // Pressed again while it shows: still the one sheet.
  page.keysButton().click();
  EXPECT_EQ(sheetsMade, std::vector<std::string>{"keys"});
  keys->reject();
  EXPECT_EQ(window->sheet(KessaSettingsView::Sheet::accessKeys), nullptr);

  page.offlineButton().click();
  ASSERT_NE(window->sheet(KessaSettingsView::Sheet::offlineFiles), nullptr);
  dones.at("offline")();
  EXPECT_EQ(window->sheet(KessaSettingsView::Sheet::offlineFiles), nullptr);

  // The saved changes follow the model's flag both ways.
  page.reviewButton().click();
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  ASSERT_NE(window->sheet(KessaSettingsView::Sheet::savedChanges), nullptr);
  dones.at("saved")();
  EXPECT_FALSE(model->surfaces.showSavedChanges.get());
  model->surfaces.showSavedChanges.set(true);
  ASSERT_NE(window->sheet(KessaSettingsView::Sheet::savedChanges), nullptr);
  model->surfaces.showSavedChanges.set(false);
  EXPECT_EQ(window->sheet(KessaSettingsView::Sheet::savedChanges), nullptr);
  EXPECT_EQ(sheetsMade, (std::vector<std::string>{"keys", "offline", "saved", "saved"}));

  // Connected, online and signed in, with the first-run setup not done.
  ASSERT_TRUE(model->catalog.requiresSetup());
  ASSERT_TRUE(page.setupButton().isVisibleTo(&page));
  EXPECT_EQ(page.setupButton().text(), "Set Up Varnex Kessa");
  model->catalog.setupCompleted.set(true);
  model->catalog.mountAvailable.set(false);
  EXPECT_EQ(page.setupButton().text(), "Repair file manager access");
  page.setupButton().click();
  EXPECT_EQ(setupsWhileOpen, std::vector<bool>{false});
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace varnex::testing
