// The launcher's modes, heights, combining and selection, keys and activation, over the model's
// fixture: the panel's height for each state, the commands on an arrow key, Escape back to
// search and then hiding, 120 rows from the drives and this computer cut to 80 in the file
// manager's order, the selection kept by id, and a drive row that mounts through the real helper.
#include <gtest/gtest.h>

#include <future>

#include "VarnexKessa/launcher/PanelKeys.h"
#include "tests/VarnexKessa/launcher/LauncherFixture.h"

namespace varnex {
namespace {

class LauncherPresenterTest : public testing::LauncherFixture {};

TEST_F(LauncherPresenterTest, HeightFollowsTheModeTheQueryTheRowsAndTheNotice) {
  LauncherSources sources;
  sources.localFiles = localRowsOf([](const std::string& query, std::stop_token) {
    std::vector<SearchResult> rows;
    if (query == "many")
      for (int i = 0; i < 20; ++i) rows.push_back(localRow("many " + std::to_string(i)));
    return rows;
  });
  build(sources);
  EXPECT_EQ(launcher_->height.get(), 66);
  EXPECT_FALSE(launcher_->expanded());

  // Spaces count as typed text but search nothing.
  launcher_->setQuery("   ");
  executor_.runUntilIdle();
  EXPECT_TRUE(launcher_->results.get().empty());
  EXPECT_FALSE(launcher_->notice.get());
  EXPECT_EQ(launcher_->height.get(), 191);

  // Without a connection the local rows come with the notice; 20 rows show 8.
  launcher_->setQuery("many");
  ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 20; }));
  EXPECT_EQ(launcher_->notice.get(), LauncherPresenter::kConnectNotice);
  EXPECT_EQ(launcher_->height.get(), 564);

  // An arrow on an empty query opens the three commands.
  launcher_->reset();
  EXPECT_EQ(launcher_->height.get(), 66);
  launcher_->move(-1);
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::commands);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Drives", "Connection", "Recently deleted"}));
  EXPECT_EQ(launcher_->height.get(), 289);
  // The selection stays inside the list.
  launcher_->move(-1);
  EXPECT_EQ(launcher_->selection.get(), 0);
  for (int i = 0; i < 5; ++i) launcher_->move(+1);
  EXPECT_EQ(launcher_->selection.get(), 2);
  EXPECT_EQ(launcher_->actionLabel(), "Open command");
}

TEST_F(LauncherPresenterTest, EscapeGoesBackToSearchThenHidesThePanel) {
  build({});
  PanelKeys keys(*launcher_);
  launcher_->showDrives();
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::drives);
  EXPECT_EQ(titles().front(), "New drive");

  // While a sheet is open every key is the sheet's.
  EXPECT_FALSE(keys.handle(PanelKey::escape, true));
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::drives);

  EXPECT_TRUE(keys.handle(PanelKey::escape, false));
  EXPECT_EQ(launcher_->mode.get(), LauncherMode::search);
  EXPECT_EQ(dismissed_, 0);
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::search);

  EXPECT_TRUE(keys.handle(PanelKey::escape, false));
  EXPECT_EQ(dismissed_, 1);
  EXPECT_FALSE(launcher_->active());
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::workspace);
  EXPECT_FALSE(keys.handle(PanelKey::other, false));
}

// 60 rows of this computer (held until the test lets them go) and 30 of each drive, for "e".
class CombiningTest : public LauncherPresenterTest {
 protected:
  void SetUp() override {
    LauncherPresenterTest::SetUp();
    if (IsSkipped()) return;
    LauncherSources sources;
    sources.localFiles = localRowsOf([this](const std::string&, std::stop_token) {
      localGate_.get_future().wait();
      std::vector<SearchResult> rows{localRow("e1.txt"), localRow("x\u00c9.txt"),
                                     localRow("xd.txt")};
      for (int i = 1; i <= 57; ++i) rows.push_back(localRow("y-" + std::to_string(2 * i) + ".txt"));
      return rows;
    });
    sources.searchFiles = [first = driveIds_[0]](kessa::KessaClient&, const std::string& drive,
                                                 const std::string&, std::stop_token) {
      kessa::DriveSearchResults results;
      auto add = [&](const std::string& name) {
        results.entries.push_back(entryOf(drive, "/docs/" + name, name));
      };
      if (drive == first) {
        for (const char* name : {"E2.txt", "e10.txt", "xe.txt", "xf.txt"}) add(name);
        for (int i = 0; i < 26; ++i) add("z-" + std::to_string(i) + ".txt");
      } else {
        for (int i = 0; i < 30; ++i) add("y-" + std::to_string(2 * i + 1) + ".txt");
      }
      return results;
    };
    build(sources);
    connect(*model_);
  }
  std::promise<void> localGate_;
};

TEST_F(CombiningTest, CommandsThenEightyFileRowsInTheFileManagersOrderWithTheSelectionById) {
  launcher_->setQuery("e");
  settle();
  // The cloud rows alone: the commands, the prefix matches, then "xe.txt", "xf.txt".
  ASSERT_EQ(launcher_->results.get().size(), 3u + 60u);
  launcher_->selection.set(6);
  ASSERT_EQ(launcher_->current()->title, "xf.txt");
  const std::string chosen = launcher_->current()->id;

  localGate_.set_value();
  ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 3u + 80u; }));
  const std::vector<std::string> all = titles();
  const auto slice = [&](std::size_t from, std::size_t count) {
    return std::vector<std::string>(all.begin() + from, all.begin() + from + count);
  };
  EXPECT_EQ(slice(0, 3), (std::vector<std::string>{"Drives", "Connection", "Recently deleted"}));
  // Titles beginning with "e" first; numbers by value; accents and case do not count, and equal
  // titles keep the cloud row first.
  EXPECT_EQ(slice(3, 3), (std::vector<std::string>{"e1.txt", "E2.txt", "e10.txt"}));
  EXPECT_EQ(slice(6, 4), (std::vector<std::string>{"xd.txt", "xe.txt", "x\u00c9.txt", "xf.txt"}));
  EXPECT_EQ(slice(10, 3), (std::vector<std::string>{"y-1.txt", "y-2.txt", "y-3.txt"}));
  // The cut: 73 "y" rows (y-1 to y-60, then the even ones to y-86); no "z" row.
  EXPECT_EQ(all.back(), "y-86.txt");
  // The highlighted row kept its highlight although its index moved.
  EXPECT_EQ(launcher_->selection.get(), 9);
  EXPECT_EQ(launcher_->current()->id, chosen);

  // A new connection takes the cloud rows away at once: the selection falls back to the first.
  model_->session.client.set(services_.clients(ClientRequest{.endpoint = endpoint(),
                                                             .token = kToken,
                                                             .binding = std::nullopt,
                                                             .policyFile = model_->policyURL(),
                                                             .supportFolder = support_}));
  EXPECT_EQ(launcher_->selection.get(), 0);
  EXPECT_EQ(launcher_->results.get().size(), 3u + 60u);
  for (const SearchResult& row : launcher_->results.get()) EXPECT_EQ(row.cloud(), nullptr);
}

TEST_F(LauncherPresenterTest, ADriveRowMountsThroughTheHelperAndTheNextActivationHidesThePanel) {
  build({}, true);
  connect(*model_);
  const std::string drive =
      driveIds_[0] == model_->catalog.selectedDrive.get() ? driveIds_[1] : driveIds_[0];
  ASSERT_FALSE(model_->catalog.isMounted(drive));
  launcher_->showDrives();
  ASSERT_TRUE(runUntil([&] { return launcher_->results.get().size() == 3u; }));
  while (launcher_->current()->id != drive) launcher_->move(+1);
  const SearchResult row = *launcher_->current();
  ASSERT_NE(row.drive(), nullptr);
  EXPECT_EQ(launcher_->actionLabel(), "Mount drive");

  launcher_->activate();
  EXPECT_EQ(model_->catalog.selectedDrive.get(), row.drive()->id);
  EXPECT_EQ(dismissed_, 0);  // still mounting: the panel stays
  ASSERT_TRUE(runUntil([&] { return model_->catalog.isMounted(row.drive()->id); }));
  waitForMounts(*model_);
  executor_.runUntilIdle();
  // The list was rebuilt for the new mount state; the row now opens the drive's folder.
  while (launcher_->current()->id != drive) launcher_->move(+1);
  EXPECT_EQ(launcher_->actionLabel(), "Open in File Manager");
  launcher_->activate();
  EXPECT_EQ(dismissed_, 1);
  EXPECT_EQ(model_->surfaces.activeSurface.get(), AppSurface::workspace);
  unmountAll();
}

}  // namespace
}  // namespace varnex
