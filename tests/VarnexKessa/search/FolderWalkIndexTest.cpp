// The walk form of the local search index, and the launcher's rows over it, on real folders:
// the newest-first cap, what is never entered (another file system, a listed mount point, the
// mount root, hidden folders), its bounds, and the inotify notice of a change.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>

#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "VarnexKessa/search/LocalSearch.h"
#include "tests/VarnexKessa/search/SearchTree.h"

namespace varnex {
namespace {

using kessa::testing::TemporaryDirectory;
using testing::kNewest;
using testing::makeFile;
using testing::mountTable;

class FolderWalkIndexTest : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return scratch_ / "home"; }
  std::filesystem::path applications() const { return scratch_ / "share/applications"; }

  FolderWalkIndex::Options options(std::vector<std::filesystem::path> mounts = {}) {
    FolderWalkIndex::Options options;
    options.roots = {home(), applications()};
    options.excluded = {home() / "Varnex Kessa"};
    options.mountTable = mountTable(scratch_ / "mountinfo", mounts);
    return options;
  }

  std::vector<std::string> paths(const std::vector<LocalRow>& rows) {
    std::vector<std::string> paths;
    for (const LocalRow& row : rows) paths.push_back(row.path.string());
    return paths;
  }

  TemporaryDirectory scratch_;
};

// 500 matches spread over folders, each with its own time: the 40 newest, newest first. Names
// that do not match, and hidden ones that would, stay out.
TEST_F(FolderWalkIndexTest, FiveHundredMatchesGiveTheFortyNewestFirst) {
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    // Times and folders interleave, so that walk order is not time order.
    const auto path =
        home() / ("folder" + std::to_string(i % 7)) / ("Report " + std::to_string(i) + ".txt");
    makeFile(path, kNewest - (i * 37) % 500);
    expected.push_back(path.string());
  }
  makeFile(home() / "notes.txt", kNewest + 10);
  makeFile(home() / ".cache/report newest.txt", kNewest + 20);
  makeFile(home() / "folder1/.report hidden.txt", kNewest + 20);
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    ::stat(a.c_str(), &sa);
    ::stat(b.c_str(), &sb);
    return sa.st_mtime > sb.st_mtime;
  });
  expected.resize(40);

  FolderWalkIndex index(options());
  LocalSearch search(index, {applications()});
  const LocalSearch::Answer answer = search.search("REPORT", {home() / "Varnex Kessa", {}});
  EXPECT_FALSE(answer.notice);
  EXPECT_EQ(paths(answer.rows), expected);
  ASSERT_FALSE(answer.rows.empty());
  const LocalRow& first = answer.rows.front();
  EXPECT_EQ(first.id, "local:" + first.path.string());
  EXPECT_EQ(first.title, first.path.filename().string());
  EXPECT_EQ(first.subtitle, first.path.parent_path().string());
  EXPECT_EQ(first.kind, LinuxTexts::kLocalKind.onLinux);
}

// The newest matches lie in the mount root, in a drive's own mount point and in a folder the
// mount table lists: none is a row, and the rows left are the rest of the first 40 answers,
// not filled up from later ones.
TEST_F(FolderWalkIndexTest, OwnMountsAndTheMountRootAreLeftOutAndNotReplaced) {
  const auto ownMount = home() / "drives/Work";
  const auto listedMount = home() / "elsewhere";
  for (int i = 0; i < 3; ++i) {
    makeFile(home() / "Varnex Kessa/Drive-1234abcd" / ("plan " + std::to_string(i)),
             kNewest + 100 + i);
    makeFile(ownMount / ("plan " + std::to_string(i)), kNewest + 50 + i);
    makeFile(listedMount / ("plan " + std::to_string(i)), kNewest + 200 + i);
  }
  for (int i = 0; i < 60; ++i)
    makeFile(home() / "docs" / ("plan " + std::to_string(i)), kNewest - i);

  FolderWalkIndex index(options({listedMount}));
  LocalSearch search(index, {applications()});
  const LocalSearch::Answer answer =
      search.search("plan", {home() / "Varnex Kessa", {ownMount.string()}});
  // The own mount's 3 files were among the first 40 answers: 37 rows, all from docs.
  ASSERT_EQ(answer.rows.size(), 37u);
  for (const LocalRow& row : answer.rows) {
    EXPECT_EQ(row.path.parent_path(), home() / "docs") << row.path;
  }
  EXPECT_EQ(answer.rows.front().title, "plan 0");
}

// A tmpfs mounted inside the tree is never entered, whether the table lists it (the real one) or
// not (a table that leaves it out: the device number alone stops the walk).
TEST_F(FolderWalkIndexTest, AnotherFileSystemInsideTheTreeIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const auto inner = home() / "mounted";
  std::filesystem::create_directories(inner);
  ASSERT_EQ(::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  makeFile(inner / "deep/budget inner.txt", kNewest);
  makeFile(home() / "budget outer.txt", kNewest - 1);
  for (const bool listed : {true, false}) {
    FolderWalkIndex::Options walk = options();
    if (listed) walk.mountTable = "/proc/self/mountinfo";
    FolderWalkIndex index(walk);
    index.refresh();
    std::vector<std::string> found;
    for (const IndexedFile& file : index.find("budget", 40)) found.push_back(file.path);
    EXPECT_EQ(found, std::vector<std::string>{(home() / "budget outer.txt").string()})
        << "listed " << listed;
  }
  ASSERT_EQ(::umount(inner.c_str()), 0);
}

// Kinds and opening: a .desktop file in an application folder is an Application; the same name
// in the home folder is a document.
TEST_F(FolderWalkIndexTest, DesktopFilesInApplicationFoldersAreApplications) {
  makeFile(applications() / "org.example.Editor.desktop", kNewest);
  makeFile(home() / "Downloads/editor.desktop", kNewest - 1);
  FolderWalkIndex index(options());
  LocalSearch search(index, {applications()});
  const LocalSearch::Answer answer = search.search("editor", {});
  ASSERT_EQ(answer.rows.size(), 2u);
  EXPECT_EQ(answer.rows[0].title, "org.example.Editor.desktop");
  EXPECT_EQ(answer.rows[0].subtitle, applications().string());
  EXPECT_EQ(answer.rows[0].kind, LocalSearch::kApplication);
  EXPECT_EQ(answer.rows[1].kind, LinuxTexts::kLocalKind.onLinux);
}

// Nothing to walk is a failure to start: no rows and the notice, with the Linux wording.
TEST_F(FolderWalkIndexTest, NoFolderToWalkGivesTheNotice) {
  FolderWalkIndex index(options());  // neither root exists
  LocalSearch search(index, {applications()});
  const LocalSearch::Answer answer = search.search("anything", {});
  EXPECT_TRUE(answer.rows.empty());
  EXPECT_EQ(answer.notice, "Search on this computer is unavailable. Cloud search still works.");
  EXPECT_EQ(LinuxTexts::of("Mac search is unavailable. Cloud search still works."), *answer.notice);
}

// A clock that moves a tenth of a second each time it is read.
class CreepingClock final : public kessa::Clock {
 public:
  double wallSeconds() const override { return 0; }
  double monotonicSeconds() const override { return reads_++ * 0.1; }
  double uptimeSeconds() const override { return 0; }
  void sleepFor(double, std::stop_token) const override {}

 private:
  mutable int reads_ = 0;
};

// Both bounds stop a walk and keep what it found before; the top level comes first.
TEST_F(FolderWalkIndexTest, EntryAndTimeBoundsStopTheWalk) {
  for (int folder = 0; folder < 30; ++folder) {
    for (int i = 0; i < 20; ++i) {
      makeFile(home() / ("f" + std::to_string(folder)) / ("n" + std::to_string(i)), kNewest - i);
    }
  }
  FolderWalkIndex::Options bounded = options();
  bounded.maximumEntries = 100;
  FolderWalkIndex byCount(bounded);
  byCount.refresh();
  EXPECT_EQ(byCount.lastWalk().entries, 100u);
  EXPECT_FALSE(byCount.lastWalk().complete);
  // The 30 folders of the top level are all among them.
  EXPECT_EQ(byCount.find("f", 100).size(), 30u);

  CreepingClock clock;
  FolderWalkIndex byTime(options(), clock);
  byTime.refresh();
  EXPECT_FALSE(byTime.lastWalk().complete);
  EXPECT_LT(byTime.lastWalk().entries, 630u);
  EXPECT_GE(byTime.lastWalk().entries, 30u);

  FolderWalkIndex whole(options());
  whole.refresh();
  EXPECT_TRUE(whole.lastWalk().complete);
  EXPECT_EQ(whole.lastWalk().entries, 630u);
}

// A file made in a walked folder after the walk turns the descriptor readable, and the next
// refresh finds it; without a change, refresh walks nothing again.
TEST_F(FolderWalkIndexTest, ChangesInWatchedFoldersAreNoticed) {
  makeFile(home() / "a/b/old draft", kNewest - 5);
  FolderWalkIndex index(options());
  index.refresh();
  EXPECT_EQ(index.find("draft", 40).size(), 1u);
  EXPECT_EQ(index.lastWalk().watched, 3u);  // home, a, a/b

  makeFile(home() / "a/b/new draft", kNewest);
  pollfd ready{index.changeDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
  index.refresh();
  const std::vector<IndexedFile> found = index.find("draft", 40);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, (home() / "a/b/new draft").string());
  EXPECT_EQ(found[0].changed, kNewest * 1'000'000'000);
}

// Names match ignoring case and diacritics, in either direction; a name is one row however often
// it matches, and a query no name can hold ("/") matches nothing.
TEST_F(FolderWalkIndexTest, NamesMatchIgnoringCaseAndDiacritics) {
  makeFile(home() / "Résumé 2026.pdf", kNewest);
  makeFile(home() / "resume.txt", kNewest - 1);
  makeFile(home() / "ÜBER.txt", kNewest - 2);
  makeFile(home() / "resume resume.md", kNewest - 3);  // one row, however often it matches
  FolderWalkIndex index(options());
  index.refresh();
  const struct {
    const char* query;
    std::size_t matches;
  } cases[] = {{"resume", 3}, {"RÉSUMÉ", 3}, {"über", 1}, {"uber", 1},
               {"", 0},       {"zzz", 0},    {"md/", 0},  {"/", 0}};
  for (const auto& c : cases) EXPECT_EQ(index.find(c.query, 40).size(), c.matches) << c.query;
}

}  // namespace
}  // namespace varnex
