// The launcher's rows of this computer through LocalFiles and the real folder walk: the rows
// leave out the model's mount root and open through the desktop, and an index that cannot start
// (a walk with no folder to open, an index that cannot be made) gives the notice while the
// service double's cloud rows still come.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <system_error>

#include "VarnexKessa/shell/LinuxTexts.h"
#include "VarnexKessa/shell/launcher/logic/LocalFiles.h"
#include "VarnexKessa/shell/search/FolderWalkIndex.h"
#include "tests/VarnexKessa/shell/launcher/logic/LauncherFixture.h"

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
    launcher_ = std::make_unique<LauncherModel>(*model_, executor_, *workers_, std::move(sources));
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
  EXPECT_EQ(launcher_->notice.get(), LauncherModel::kConnectNotice);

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
    EXPECT_EQ(launcher_->height.get(), LauncherModel::kExpandedBase +
                                           LauncherModel::kRowHeight * 1 +
                                           LauncherModel::kNoticeHeight);
    launcher_.reset();
  }
}

}  // namespace
}  // namespace varnex
