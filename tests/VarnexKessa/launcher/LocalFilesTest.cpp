// The launcher's rows of this computer through LocalFiles and the real folder walk: the rows
// leave out the model's mount root and open through the desktop, and an index that cannot start
// (a walk with no folder to open, an index that cannot be made) gives the notice while the
// service double's cloud rows still come. Searches from several threads reach the index one at a
// time, and a stop ends a search's wait for its turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <semaphore>
#include <set>
#include <system_error>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/launcher/LocalFiles.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "platform/Cancelled.h"
#include "tests/VarnexKessa/launcher/LauncherFixture.h"
#include "tests/support/Eventually.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

class LocalFilesTest : public testing::LauncherFixture {
 protected:
  // The launcher over the real cloud searches and `files` as this computer's.
  void launch(std::shared_ptr<LocalFiles> files) {
    LauncherSources sources = LauncherSources::overSavedChanges(model_->savedChangesStore());
    LocalFiles::install(std::move(files), *model_, mountSystem_, desktop_, sources);
    // The fixture's dismiss works on whichever launcher launcher_ holds.
    std::function<void()> dismiss = launcher_->dismiss;
    launcher_ =
        std::make_unique<LauncherPresenter>(*model_, executor_, *workers_, std::move(sources));
    launcher_->dismiss = std::move(dismiss);
  }
  static LocalFiles::OpenIndex walkOf(std::vector<fs::path> roots) {
    return [roots] {
      FolderWalkIndex::Options options;
      options.roots = roots;
      return std::make_unique<FolderWalkIndex>(std::move(options));
    };
  }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  std::set<std::pair<std::string, std::string>> rowsOf(bool local) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const SearchResult& row : launcher_->results.get())
      if ((local && row.local()) || (!local && row.cloud())) out.emplace(row.title, row.kind);
    return out;
  }
};

TEST_F(LocalFilesTest, RowsLeaveOutTheMountRootAndOpenThroughTheDesktop) {
  const fs::path applications = home_ / "applications";
  touch(home_ / "Documents" / "plan-notes.txt");
  touch(applications / "planner.desktop");
  // The walk is given the mount root as well: the rows still never show what lies below it.
  touch(mountRoot_ / "Work" / "plan-cloud.txt");
  build({});
  launch(std::make_shared<LocalFiles>(walkOf({home_, mountRoot_}),
                                      std::vector<fs::path>{applications}));

  launcher_->setQuery(" plan ");
  advanceUntil([&] { return rowsOf(true).size() == 2; });
  EXPECT_EQ(rowsOf(true), (std::set<std::pair<std::string, std::string>>{
                              {"plan-notes.txt", std::string(LinuxTexts::kLocalKind.onLinux)},
                              {"planner.desktop", LocalSearch::kApplication}}));
  EXPECT_EQ(launcher_->notice.get(), LauncherPresenter::kConnectNotice);

  for (const SearchResult& row : launcher_->results.get())
    if (row.title == "plan-notes.txt") {
      launcher_->activate(row);
      launcher_->revealLocal(row.local()->path);
    }
  const std::string document = (home_ / "Documents" / "plan-notes.txt").string();
  EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"open " + document, "reveal " + document}));
  EXPECT_EQ(dismissed_, 1);
}

TEST_F(LocalFilesTest, AnIndexThatCannotStartGivesTheNoticeWhileCloudRowsStillCome) {
  const struct {
    const char* name;
    LocalFiles::OpenIndex open;
  } cases[] = {
      {"a walk with no folder to open", walkOf({folder_.path() / "missing"})},
      {"an index that cannot be made",
       []() -> std::unique_ptr<FileIndex> {
         throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
       }},
  };
  service_->model().addFile(driveIds_.front(), "/plan.txt", kessa::bytesOf("plan"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build({});
    connect(*model_);
    launch(std::make_shared<LocalFiles>(c.open, std::vector<fs::path>{}));

    launcher_->setQuery("plan");
    advanceUntil([&] { return !launcher_->searching.get() && launcher_->notice.get(); });
    EXPECT_EQ(launcher_->notice.get(), std::string(LinuxTexts::kLocalSearchUnavailable.onLinux));
    EXPECT_TRUE(rowsOf(true).empty());
    EXPECT_EQ(rowsOf(false),
              (std::set<std::pair<std::string, std::string>>{{"plan.txt", "Cloud"}}));
    EXPECT_EQ(launcher_->height.get(), LauncherPresenter::kExpandedBase +
                                           LauncherPresenter::kRowHeight * 1 +
                                           LauncherPresenter::kNoticeHeight);
    launcher_.reset();
  }
}

// An index whose refresh waits for the test's go, counting the refreshes running at once. Only
// such a gate shows two calls meeting inside the index; the real forms cannot be held there.
class GatedIndex final : public FileIndex {
 public:
  void refresh() override {
    const int now = ++running_;
    int seen = mostAtOnce.load();
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    entered.release();
    go.acquire();
    --running_;
  }
  std::vector<IndexedFile> find(std::string_view, std::size_t) override { return {}; }
  int changeDescriptor() const override { return -1; }

  std::counting_semaphore<8> entered{0};
  std::counting_semaphore<8> go{0};
  std::atomic<int> mostAtOnce{0};

 private:
  std::atomic<int> running_{0};
};

TEST(LocalFilesTurnTest, SearchesReachTheIndexOneAtATimeAndAStopEndsTheWait) {
  std::atomic<GatedIndex*> made{nullptr};
  LocalFiles files(
      [&made] {
        auto index = std::make_unique<GatedIndex>();
        made = index.get();
        return index;
      },
      {});
  const LocalSearch::Exclusions none;
  auto first = std::async(std::launch::async, [&] { files.search("a", none, {}); });
  // The index exists once the first search is inside its refresh.
  ASSERT_TRUE(kessa::testing::eventually([&] { return made.load() != nullptr; }));
  GatedIndex* index = made.load();
  index->entered.acquire();

  // A search waiting for its turn ends when it is stopped.
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] {
    try {
      files.search("b", none, stop.get_token());
      return false;
    } catch (const kessa::Cancelled&) {
      return true;
    }
  });
  stop.request_stop();
  EXPECT_TRUE(stopped.get());

  // Three more wait; each enters only after the one before it left.
  std::vector<std::future<void>> waiting;
  for (const char* query : {"c", "d", "e"})
    waiting.push_back(
        std::async(std::launch::async, [&, query] { files.search(query, none, {}); }));
  index->go.release();
  for (int next = 0; next < 3; ++next) {
    index->entered.acquire();
    index->go.release();
  }
  first.get();
  for (auto& search : waiting) search.get();
  EXPECT_EQ(index->mostAtOnce.load(), 1);
}

}  // namespace
}  // namespace varnex
