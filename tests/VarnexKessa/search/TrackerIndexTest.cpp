// The desktop search form of the local index against the real file miner of Tracker 3 on a
// private session bus (no service activation: the test starts the miner itself), its settings in
// a temporary keyfile backend, indexing a temporary folder. The folder lies under /var/tmp: the
// miner leaves folders under /tmp out of its index. Skipped, and said so, where the miner or the
// bus daemon is not installed.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "VarnexKessa/search/LocalSearch.h"
#include "VarnexKessa/search/TrackerIndex.h"
#include "tests/VarnexKessa/search/SearchTree.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipedProgram.h"

#if defined(__SANITIZE_ADDRESS__)
// libtracker-sparql 3.4 keeps the strings of each change notice it reads from the bus; only its
// own allocations are excused. GLib has no frame pointers: the full unwind finds the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtracker-sparql-3.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::testing::eventually;
using kessa::testing::PipedProgram;
using testing::kNewest;
using testing::makeFile;

constexpr const char* kMiner = "/usr/libexec/tracker-miner-fs-3";
constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";

class TrackerIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kMiner, kBusDaemon}) {
      if (!fs::exists(program))
        GTEST_SKIP() << program << " is not installed (package tracker-miner-fs)";
    }
    char name[] = "/var/tmp/kessa-tracker-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    for (const char* sub : {"home", "config/glib-2.0/settings", "data", "cache", "runtime"}) {
      fs::create_directories(folder_ / sub);
    }
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    kessa::testing::writeFile(
        folder_ / "bus.conf",
        "<busconfig><type>session</type><listen>unix:path=" + (folder_ / "bus").string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n");
    kessa::testing::writeFile(folder_ / "config/glib-2.0/settings/keyfile",
                              "[org/freedesktop/tracker/miner/files]\n"
                              "index-recursive-directories=['" +
                                  tree().string() +
                                  "']\n"
                                  "index-single-directories=@as []\n"
                                  "initial-sleep=0\n"
                                  "index-applications=false\n"
                                  "index-removable-devices=false\n"
                                  "index-optical-discs=false\n");
    address_ = "unix:path=" + (folder_ / "bus").string();
    bus_.emplace(std::vector<std::string>{kBusDaemon, "--nofork",
                                          "--config-file=" + (folder_ / "bus.conf").string()},
                 PipedProgram::Options{});
    ASSERT_TRUE(eventually([&] { return fs::exists(folder_ / "bus"); }));
  }

  void TearDown() override {
    miner_.reset();
    bus_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  fs::path tree() const { return folder_ / "home/indexed"; }

  void startMiner() {
    miner_.emplace(std::vector<std::string>{kMiner},
                   PipedProgram::Options{.environment = {
                                             {"HOME", (folder_ / "home").string()},
                                             {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                             {"XDG_DATA_HOME", (folder_ / "data").string()},
                                             {"XDG_CACHE_HOME", (folder_ / "cache").string()},
                                             {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                                             {"GSETTINGS_BACKEND", "keyfile"},
                                             {"DBUS_SESSION_BUS_ADDRESS", address_},
                                         }});
  }

  // The index, once the miner answers on the bus.
  std::unique_ptr<TrackerIndex> connect() {
    std::unique_ptr<TrackerIndex> index;
    eventually(
        [&] {
          try {
            index = std::make_unique<TrackerIndex>(address_);
          } catch (const kessa::KessaFailure&) {
          }
          return index != nullptr;
        },
        120);
    return index;
  }

  static std::vector<std::string> paths(const std::vector<IndexedFile>& files) {
    std::vector<std::string> paths;
    for (const IndexedFile& file : files) paths.push_back(file.path);
    return paths;
  }

  fs::path folder_;
  std::string address_;
  std::optional<PipedProgram> bus_;
  std::optional<PipedProgram> miner_;
};

// The same tree gives the same rows as the walk, in the same order with the same times; a new
// file is announced by a change notice and then found first.
TEST_F(TrackerIndexTest, TheMinerGivesTheWalksRowsAndAnnouncesChanges) {
  for (int i = 0; i < 60; ++i) {
    makeFile(
        tree() / ("folder " + std::to_string(i % 4)) / ("Résumé " + std::to_string(i) + ".txt"),
        kNewest - (i * 7) % 60);
  }
  makeFile(tree() / "notes.txt", kNewest + 5);
  startMiner();
  std::unique_ptr<TrackerIndex> index = connect();
  ASSERT_TRUE(index) << "the miner never answered on the private bus";

  FolderWalkIndex::Options walkOptions;
  walkOptions.roots = {tree()};
  walkOptions.mountTable = testing::mountTable(folder_ / "mountinfo", {});
  FolderWalkIndex walk(walkOptions);
  walk.refresh();
  const std::vector<IndexedFile> walked = walk.find("resume", LocalSearch::kMaximumRows);
  ASSERT_EQ(walked.size(), 40u);
  std::vector<IndexedFile> found;
  ASSERT_TRUE(eventually(
      [&] {
        found = index->find("resume", LocalSearch::kMaximumRows);
        return found.size() == 40;
      },
      120))
      << "indexed " << found.size();
  EXPECT_EQ(found, walked);

  LocalSearch search(*index, {});
  const LocalSearch::Answer answer = search.search("RÉSUMÉ", {});
  EXPECT_FALSE(answer.notice);
  ASSERT_EQ(answer.rows.size(), 40u);
  EXPECT_EQ(answer.rows.front().path, walked.front().path);

  // A change notice for a new file, delivered through GLib's default main context.
  makeFile(tree() / "folder 1/resume newest.txt", kNewest + 100);
  ASSERT_TRUE(eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        pollfd ready{index->changeDescriptor(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
      },
      120));
  index->refresh();
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = index->find("resume", 1);
        return !now.empty() && now.front().path == (tree() / "folder 1/resume newest.txt").string();
      },
      60));
}

// A bus on which no miner answers fails to start; a miner that goes away makes the launcher's
// search give the notice and no rows.
TEST_F(TrackerIndexTest, NoMinerIsAFailureToStartAndALostMinerGivesTheNotice) {
  EXPECT_THROW(TrackerIndex{address_}, kessa::KessaFailure);
  makeFile(tree() / "budget.txt", kNewest);
  startMiner();
  std::unique_ptr<TrackerIndex> index = connect();
  ASSERT_TRUE(index);
  LocalSearch search(*index, {});
  ASSERT_TRUE(eventually([&] { return search.search("budget", {}).rows.size() == 1; }, 120));
  miner_->kill(SIGKILL);
  miner_->wait();
  const LocalSearch::Answer answer = search.search("budget", {});
  EXPECT_TRUE(answer.rows.empty());
  EXPECT_EQ(answer.notice, LinuxTexts::kLocalSearchUnavailable.onLinux);
}

}  // namespace
}  // namespace varnex
