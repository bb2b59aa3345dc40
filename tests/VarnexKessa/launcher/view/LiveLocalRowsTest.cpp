// The launcher's rows of this computer follow its files: the search panel watches the walk's
// change notices on the event loop, so a file made in a walked folder joins the rows without a
// keystroke, and the cloud part (here the notice of a launcher without a connection) stays.
// While the panel is hidden a change asks nothing; the next search finds the file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "VarnexKessa/launcher/LocalFiles.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "tests/VarnexKessa/launcher/view/ViewFixture.h"
#include "tests/support/Eventually.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;

class LiveLocalRowsTest : public ViewFixture {
 protected:
  // The panel over a launcher whose rows of this computer come from a walk of `root`.
  void buildWalking(const fs::path& root) {
    build({});
    LauncherSources sources;
    LocalFiles::install(std::make_shared<LocalFiles>(
                            [root] {
                              FolderWalkIndex::Options options;
                              options.roots = {root};
                              return std::make_unique<FolderWalkIndex>(std::move(options));
                            },
                            std::vector<fs::path>{}),
                        *model_, mountSystem_, desktop_, sources);
    launcher_ =
        std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, std::move(sources));
    panel_ = std::make_unique<SearchPanel>(*launcher_, *model_, PanelFactory::withAccountSheets());
  }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  std::set<std::string> localTitles() const {
    std::set<std::string> out;
    for (const SearchResult& row : launcher_->results.get())
      if (row.local()) out.insert(row.title);
    return out;
  }
  // Runs Qt's events (the notifier among them) and the executor's posts until `done` holds, and
  // what the views left to the executor meanwhile.
  bool until(const std::function<bool()>& done) {
    return kessa::testing::eventually([&] {
      QApplication::processEvents();
      executor_.runUntil(done, 0.05);
      executor_.runUntilIdle();
      return done();
    });
  }
};

TEST_F(LiveLocalRowsTest, AFileMadeInAWalkedFolderJoinsTheRowsWithoutAKeystroke) {
  const fs::path documents = home_ / "Documents";
  touch(documents / "plan-a.txt");
  buildWalking(home_);
  panel_->showPanel();
  launcher_->setQuery("plan");
  ASSERT_TRUE(until([&] { return localTitles() == std::set<std::string>{"plan-a.txt"}; }));
  EXPECT_GE(launcher_->localChanges.get(), 0);

  touch(documents / "plan-b.txt");
  ASSERT_TRUE(until([&] {
    return localTitles() == std::set<std::string>{"plan-a.txt", "plan-b.txt"};
  }));
  EXPECT_EQ(launcher_->query.get(), "plan");
  EXPECT_EQ(launcher_->notice.get(), LauncherPresenter::kConnectNotice);
  EXPECT_EQ(launcher_->height.get(), LauncherPresenter::kExpandedBase +
                                         2 * LauncherPresenter::kRowHeight +
                                         LauncherPresenter::kNoticeHeight);

  // Hidden, the launcher is stopped: the notice turns the watch off and no search runs.
  panel_->hidePanel();
  touch(documents / "deeper" / "plan-c.txt");
  ASSERT_TRUE(until([&] { return launcher_->localChanges.get() == -1; }));
  EXPECT_EQ(localTitles(), (std::set<std::string>{"plan-a.txt", "plan-b.txt"}));

  panel_->showPanel();
  launcher_->setQuery("plan");
  EXPECT_TRUE(until([&] {
    return localTitles() == std::set<std::string>{"plan-a.txt", "plan-b.txt", "plan-c.txt"};
  }));
}

}  // namespace
}  // namespace varnex::testing
