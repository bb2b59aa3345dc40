// The browser's banners from the real model's state: which show and in what order, the one
// offline notice and what it says, the mount banner through every mount state, the saved-changes
// banner with and without a connection, the banner of a drive holding another account's changes,
// the once-only word of where the status panel is on a desktop without a tray, and what each button
// does.
#include <gtest/gtest.h>

#include "KessaCore/journal/JournalInspector.h"
#include "VarnexKessa/browser/BannerPresenter.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"

namespace varnex {
namespace {

using Kind = Banner::Kind;

// Keeps the order, so one comparison checks which banners show, in what order, and that there are
// no others.
std::vector<Kind> kindsOf(const std::vector<Banner>& banners) {
  std::vector<Kind> kinds;
  for (const Banner& banner : banners) kinds.push_back(banner.kind);
  return kinds;
}

// Each test starts with an open model and a selected drive that is not mounted. Tests change the
// model's state directly and ask a BannerPresenter again, without any window.
class BannerPresenterTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // The base class may skip the test. Its return ends only its own SetUp(), so this one has to
    // stop too before it touches a model that may not be there.
    if (IsSkipped()) return;
    mountsAtOnce = false;
    open(false);
    model_->catalog.selectedDrive.set(drive_);
  }
};

// The states build on one another: each step changes one part of the model and keeps the rest, so
// the order of the steps is part of the test.
TEST_F(BannerPresenterTest, TheTopBannersFollowTheConnectionInTheirOrder) {
  BannerPresenter banners(*model_);
  EXPECT_EQ(kindsOf(banners.top()), (std::vector<Kind>{Kind::mount}));
  model_->session.needsSignIn.set(true);
  std::vector<Banner> top = banners.top();
  EXPECT_EQ(kindsOf(top), (std::vector<Kind>{Kind::signInAgain, Kind::mount}));
  EXPECT_EQ(top[0].title,
            "Sign in again to continue uploading. Your saved changes are still on this computer.");
  EXPECT_TRUE(top[0].needsAction);
  // A press of the button is simulated by the banner's kind alone; what it opens is read from the
  // model.
  banners.act(Kind::signInAgain);
  EXPECT_TRUE(model_->surfaces.showSettings.get());

  // Offline, the one notice stands in for the mount banner, mounted or not.
  model_->session.offline.set(true);
  // Both mount states give the same list, so the mount banner is missing because of the connection
  // and not because the drive happens to be mounted.
  for (const bool mounted : {false, true}) {
    SCOPED_TRACE(mounted);
    model_->catalog.mountStates.set(
        {{drive_, mounted ? ModelCatalog::kMounted : ModelCatalog::kNotMounted}});
    top = banners.top();
    EXPECT_EQ(kindsOf(top), (std::vector<Kind>{Kind::offline, Kind::signInAgain}));
    EXPECT_EQ(top[0].title, "\u201c" + driveNames_.at(drive_) + "\u201d is offline");
    EXPECT_FALSE(top[0].needsAction);
    EXPECT_EQ(top[0].button, std::nullopt);
  }
  model_->session.needsSignIn.set(false);
  // Without a selected drive there is no name to put in the title, and the general wording takes
  // its place.
  model_->catalog.selectedDrive.set("");
  top = banners.top();
  EXPECT_EQ(kindsOf(top), (std::vector<Kind>{Kind::offline}));
  EXPECT_EQ(top[0].title, BannerPresenter::kOffline);
  // `offline` is still true here, so the empty list shows that without a client even the offline
  // notice is dropped.
  model_->session.client.set(nullptr);
  EXPECT_TRUE(banners.top().empty());
}

TEST_F(BannerPresenterTest, TheOfflineNoticeSaysWhatWorksAndWhenItTriesAgain) {
  // Replaces the formatting of times, so the expected text does not depend on the time zone or
  // locale: 1000 becomes "at-1000".
  const auto clock = [](double seconds) { return "at-" + std::to_string(int(seconds)); };
  struct Case {
    std::optional<std::string> drive;
    std::optional<double> reconnectAt;
    std::string title;
    std::string detail;
  };
  // The details are expected to begin with this fixed sentence; only the part about the next try
  // varies.
  const std::string works = BannerPresenter::kOfflineDetail;
  const Case cases[] = {
      {"Demo", 1000, "\u201cDemo\u201d is offline", works + " Trying again at at-1000."},
      {"Demo", std::nullopt, "\u201cDemo\u201d is offline", works + " Trying again in a moment."},
      {std::nullopt, 1000, "Offline", works + " Trying again at at-1000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Banner notice = BannerPresenter::offlineNotice(c.drive, c.reconnectAt, clock);
    EXPECT_EQ(notice.title, c.title);
    EXPECT_EQ(notice.detail, c.detail);
    EXPECT_EQ(notice.symbol, "wifi.slash");
  }
  // The other comparisons use the constant on both sides and would pass whatever it said. These
  // two hold it to its promises about files kept offline and about saved changes.
  EXPECT_NE(works.find("kept offline"), std::string::npos);
  EXPECT_NE(works.find("changes you save wait"), std::string::npos);

  // The model's time of the next try reaches the notice as it changes.
  BannerPresenter banners(*model_, clock);
  model_->session.offline.set(true);
  model_->session.reconnectAt.set(std::nullopt);
  // With no time known, the short wording is appended as it is; the constant brings its own
  // leading space.
  EXPECT_EQ(banners.top().at(0).detail, works + BannerPresenter::kTryingAgainSoon);
  // 1e9 still fits the int that the test's clock converts it to.
  model_->session.reconnectAt.set(1e9);
  EXPECT_EQ(banners.top().at(0).detail, works + " Trying again at at-1000000000.");
}

// The table covers a drive that is not up, and the part after it follows one mount from the button
// to the finished card.
TEST_F(BannerPresenterTest, TheMountBannerFollowsTheDrivesMountState) {
  BannerPresenter banners(*model_);
  const std::string name = driveNames_.at(drive_);
  struct Case {
    bool available;
    std::optional<std::string> state;
    std::string title;
    std::string detail;
    std::optional<std::string> button;
    bool spinner;
  };
  // Whether mounting is available decides the button, "Mount" or "Reconnect". A recorded failure
  // decides the detail: it shows even when mounting is unavailable, where "Setup required" would
  // otherwise stand.
  const Case cases[] = {
      {true, std::nullopt, "Not mounted", BannerPresenter::kNotMountedDetail, "Mount", false},
      {true, ModelCatalog::kMounting, "Mounting " + name + "\u2026",
       BannerPresenter::kMountingDetail, std::nullopt, true},
      {true, ModelCatalog::kMountFailed, "Not mounted", "Mount failed", "Mount", false},
      {false, ModelCatalog::kMountFailed, "Not mounted", "Mount failed", "Reconnect", false},
      {false, std::nullopt, "Not mounted", "Setup required", "Reconnect", false},
  };
  for (const Case& state : cases) {
    SCOPED_TRACE(state.detail);
    model_->catalog.mountAvailable.set(state.available);
    std::map<std::string, std::string> states;
    // Having no state means that the drive has no entry in the map, which is not the same as an
    // entry saying "not mounted".
    if (state.state) states[drive_] = *state.state;
    model_->catalog.mountStates.set(states);
    const std::optional<Banner> mount = banners.mount();
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->title, state.title);
    EXPECT_EQ(mount->detail, state.detail);
    EXPECT_EQ(mount->button, state.button);
    EXPECT_EQ(mount->spinner, state.spinner);
    // The spinner and the symbol exclude each other: one of them is shown, never both and never
    // neither.
    EXPECT_EQ(mount->symbol.empty(), state.spinner);
    EXPECT_TRUE(mount->needsAction);
  }

  // "Mount" mounts without opening anything; once up, the calm card.
  model_->catalog.mountAvailable.set(true);
  model_->catalog.mountStates.set({});
  // The same kind of banner, and so the same call, serves whatever its button says. Here it must
  // start exactly one mount, which stays unfinished until the test completes it.
  banners.act(Kind::mount);
  ASSERT_NE(standIn_, nullptr);
  EXPECT_EQ(standIn_->starts, 1);
  standIn_->complete();
  ASSERT_TRUE(model_->catalog.isMounted(drive_));
  // The stand-in's table is a plain file, which the kernel announces no change of: the test
  // announces it, as the mount table would.
  model_->catalog.mounted.update();
  // Before the model's poll records it, and once it has: mounted, with its symbol, no spinner.
  for (const char* recorded : {ModelCatalog::kMounting, ModelCatalog::kMounted}) {
    // The mount table outranks the recorded state: with kMounting still recorded, the banner
    // already says that the drive is mounted.
    SCOPED_TRACE(recorded);
    model_->catalog.mountStates.set({{drive_, recorded}});
    const std::optional<Banner> mounted = banners.mount();
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->title, "Mounted on this computer");
    EXPECT_EQ(mounted->detail, BannerPresenter::kReadyDetail);
    EXPECT_EQ(mounted->symbol, "externaldrive.badge.checkmark");
    EXPECT_FALSE(mounted->spinner);
    EXPECT_EQ(mounted->button, std::nullopt);
    EXPECT_FALSE(mounted->needsAction);
  }
}

// Two things decide the banner: whether the changes merely wait or need attention, and whether
// another notice already speaks for them. Waiting changes stay silent behind the offline notice;
// an issue does not.
TEST_F(BannerPresenterTest, TheSavedChangesBannerShowsWithOrWithoutAConnection) {
  BannerPresenter banners(*model_);
  EXPECT_EQ(banners.savedChanges(), std::nullopt);
  kessa::SavedDriveChanges waiting;
  waiting.id = drive_;
  waiting.inspection.emplace();
  waiting.inspection->pending = 2;
  model_->saved.savedChanges.set({waiting});
  // Offline, that they wait is the offline notice's to say.
  model_->session.offline.set(true);
  EXPECT_EQ(banners.savedChanges(), std::nullopt);
  // Kept so that the same client can be put back further down.
  const auto session = model_->session.client.get();
  // `offline` stays true, but without a client there is no offline notice to mention the waiting
  // changes, so this banner appears.
  model_->session.client.set(nullptr);
  std::optional<Banner> saved = banners.savedChanges();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Changes saved on this computer are waiting to upload");
  EXPECT_EQ(saved->symbol, "arrow.up.circle");
  EXPECT_EQ(saved->button, "Review");
  EXPECT_EQ(saved->padding, 13);
  EXPECT_EQ(saved->radius, 10);
  EXPECT_FALSE(saved->needsAction);
  // The two pending changes are unchanged. The issue alone switches the title and the symbol.
  model_->saved.savedChangesIssue.set("The journal could not be read.");
  saved = banners.savedChanges();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Some saved changes need attention");
  EXPECT_EQ(saved->symbol, "exclamationmark.circle");
  // Signed in and offline again, the state in which the calm banner was hidden above.
  model_->session.client.set(session);
  EXPECT_TRUE(banners.savedChanges()) << "offline too, what needs attention shows";
  banners.act(Kind::savedChanges);
  EXPECT_TRUE(model_->surfaces.showSavedChanges.get());
}

TEST_F(BannerPresenterTest, WhileChangesUploadTheUploadCardSpeaksForThemUnlessTheyNeedAttention) {
  BannerPresenter banners(*model_);
  kessa::SavedDriveChanges waiting;
  waiting.id = drive_;
  waiting.inspection.emplace();
  waiting.inspection->pending = 2;
  model_->saved.savedChanges.set({waiting});
  // An upload that has ended stays in the list with all 4000 bytes acknowledged; an active one
  // stands at 1000. So the list being non-empty does not mean that something is uploading.
  const auto upload = [&](bool active) {
    kessa::FileSyncActivity::Item item;
    item.id = drive_ + ":7";
    item.name = "report.pdf";
    item.total = 4000;
    item.acknowledged = active ? 1000 : 4000;
    item.active = active;
    return item;
  };
  struct Case {
    const char* what;
    std::vector<kessa::FileSyncActivity::Item> uploads;
    std::optional<std::string> issue;
    std::optional<std::string> title;  // of the banner; none: no banner
  };
  const std::string calm = "Changes saved on this computer are waiting to upload";
  const Case cases[] = {
      {"nothing uploads", {}, std::nullopt, calm},
      {"an upload runs", {upload(true)}, std::nullopt, std::nullopt},
      {"the upload ended, changes still wait", {upload(false)}, std::nullopt, calm},
      {"an upload runs beside a change that needs attention",
       {upload(true)},
       "The journal could not be read.",
       "Some saved changes need attention"},
  };
  // Each case sets both the uploads and the issue, so nothing carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model_->network.fileSyncItems.set(c.uploads);
    model_->saved.savedChangesIssue.set(c.issue);
    const std::optional<Banner> saved = banners.savedChanges();
    // No banner and no expected title both become an empty optional, so one comparison covers
    // presence and wording.
    EXPECT_EQ(saved ? std::optional(saved->title) : std::nullopt, c.title);
  }
}

// Changes of another account take over the mount banner of their drive, with a title, detail and
// button of their own.
TEST_F(BannerPresenterTest, ADriveWithAnotherAccountsChangesSaysSoAndItsButtonReviewsThem) {
  BannerPresenter banners(*model_);
  kessa::SavedDriveChanges theirs;
  theirs.id = drive_;
  // The issue text is what marks the journal as another account's; no inspection is filled in.
  theirs.issue = kessa::JournalInspector::kForeignJournal;
  model_->saved.savedChanges.set({theirs});
  const std::optional<Banner> mount = banners.mount();
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->title, BannerPresenter::kOtherAccountTitle);
  EXPECT_EQ(mount->detail, KessaModel::kOtherAccountChanges);
  EXPECT_EQ(mount->button, BannerPresenter::kReview);
  EXPECT_TRUE(mount->needsAction);
  // Its button opens the saved changes, where the two ways out are, and mounts nothing.
  banners.act(Kind::mount);
  EXPECT_TRUE(model_->surfaces.showSavedChanges.get());
  EXPECT_TRUE(model_->catalog.mounts().empty());

  // Another drive's are not this one's.
  theirs.id = driveIds_[1];
  model_->saved.savedChanges.set({theirs});
  ASSERT_TRUE(banners.mount());
  EXPECT_EQ(banners.mount()->title, "Not mounted");
}

// The notice depends on neither a drive nor an account, so it survives signing out, which removes
// the mount banner.
TEST_F(BannerPresenterTest, WithoutATrayWhereTheStatusPanelIsIsSaidOnceFirstEvenSignedOut) {
  BannerPresenter banners(*model_);
  EXPECT_EQ(kindsOf(banners.top()), (std::vector<Kind>{Kind::mount}));
  model_->surfaces.statusItemMissing.set(true);
  std::vector<Banner> top = banners.top();
  ASSERT_EQ(kindsOf(top), (std::vector<Kind>{Kind::statusPanel, Kind::mount}));
  EXPECT_EQ(top[0].title, BannerPresenter::kStatusPanelTitle);
  EXPECT_EQ(top[0].detail, BannerPresenter::kStatusPanelDetail);
  EXPECT_EQ(top[0].button, BannerPresenter::kGotIt);
  model_->session.client.set(nullptr);
  EXPECT_EQ(kindsOf(banners.top()), (std::vector<Kind>{Kind::statusPanel}));

  // Acknowledged: gone, and not said again by the next start's model.
  banners.act(Kind::statusPanel);
  EXPECT_TRUE(banners.top().empty());
  // A second model stands for the next start. The acknowledgement was given to the first one, so
  // it has to come from what was stored.
  const std::unique_ptr<KessaModel> next = makeModel();
  // The new model must lack the status item as well; otherwise the empty list would prove nothing
  // about the acknowledgement.
  next->surfaces.statusItemMissing.set(true);
  EXPECT_TRUE(BannerPresenter(*next).top().empty());
}

}  // namespace
}  // namespace varnex
