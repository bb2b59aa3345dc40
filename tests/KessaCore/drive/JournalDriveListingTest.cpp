// Entries and listings of the journal drive against the service double over HTTP: one shared
// "directory_snapshot" per folder, the freshness window, remote change notices, loading of
// missing folders from the top down, and the offline copies when the service is unreachable.
#include <gtest/gtest.h>

#include <future>

#include "KessaCore/namespace/NamespaceStore.h"
#include "platform/TransportError.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/OfflineStoreWriter.h"

namespace kessa {
namespace {

using testing::Background;
using testing::eventually;
using testing::Fault;
using testing::JournalDriveFixture;
using testing::OfflineStoreWriter;

std::vector<std::string> paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.path);
  return result;
}

class JournalDriveListingTest : public JournalDriveFixture {
 protected:
  void SetUp() override {
    service().model().addFile(driveId_, "/b.txt", bytesOf("bee"));
    service().model().addFolder(driveId_, "/a");
  }
};

TEST_F(JournalDriveListingTest, ConcurrentListingsShareOneSnapshotUntilARemoteChange) {
  JournalDrive& drive = started(options());
  const std::string root = drive.entryAt("/").inode;  // the root's own listing
  ASSERT_EQ(calls("directory_snapshot"), 1u);
  clock_.advance(JournalDrive::kFreshSeconds);

  const auto gate = hold(testing::FaultPlan::procedure("directory_snapshot"));
  auto first = std::async(std::launch::async, [&] { return drive.list(root); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no snapshot was sent";
  auto second = std::async(std::launch::async, [&] { return drive.list(root); });
  // The second caller joins the refresh in flight rather than sending its own.
  EXPECT_TRUE(eventually([&] { return drive.waitingForListingForTesting(root) == 2; }, 10));
  gate->open();
  const auto children = first.get();
  EXPECT_EQ(second.get(), children);
  EXPECT_EQ(paths(children), (std::vector<std::string>{"/a", "/b.txt"}));
  EXPECT_EQ(calls("directory_snapshot"), 2u);

  EXPECT_EQ(drive.list(root), children);  // inside the window: from the tree
  EXPECT_EQ(calls("directory_snapshot"), 2u);
  drive.remoteDidChange();
  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), 3u);
}

TEST_F(JournalDriveListingTest, AListingTheTreeRefusedStillSparesTheFolderAFetch) {
  JournalDrive& drive = started(options());
  const std::string root = drive.entryAt("/").inode;
  const std::string file = drive.entryAt("/b.txt").inode;
  clock_.advance(JournalDrive::kFreshSeconds);

  const auto gate = hold(testing::FaultPlan::procedure("directory_snapshot"));
  auto listing = std::async(std::launch::async, [&] { return drive.list(root); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no snapshot was sent";
  // A local change during the fetch: the tree refuses the listing.
  drive.write(file, 0, bytesOf("B"));
  gate->open();
  EXPECT_EQ(paths(listing.get()), (std::vector<std::string>{"/a", "/b.txt"}));
  ASSERT_EQ(calls("directory_snapshot"), 2u);

  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), 2u) << "a refused listing was fetched again at once";

  // After a remote change notice a refused listing spares nothing: the change is fetched again.
  drive.remoteDidChange();
  const auto again = hold(testing::FaultPlan::procedure("directory_snapshot"));
  listing = std::async(std::launch::async, [&] { return drive.list(root); });
  ASSERT_TRUE(eventually([&] { return again->waiting() == 1; }, 10)) << "no snapshot was sent";
  drive.write(file, 1, bytesOf("E"));
  again->open();
  listing.get();
  ASSERT_EQ(calls("directory_snapshot"), 3u);
  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), 4u);
  // That fetch merged, or was refused with no notice since the one before: either way the
  // folder is spared now.
  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), 4u);
}

// A stat of a name in a folder never listed (as `cp report.pdf Documents/` makes first) lists
// the folder; when another folder's listing lands in the tree while that listing is out, the
// tree refuses it as stale. The folder must still be listed, so the stat answers "not found",
// or the file, rather than "not loaded" (an input/output error in the mount).
TEST_F(JournalDriveListingTest, AFirstListingIsKeptThoughAnotherLandsDuringItsFetch) {
  service().model().addFolder(driveId_, "/c");
  service().model().addFile(driveId_, "/a/there.pdf", bytesOf("pdf"));
  JournalDrive& drive = started(options());
  drive.entryAt("/");
  const std::string other = drive.entryAt("/c").inode;

  const auto gate = hold(testing::FaultPlan::procedure("directory_snapshot"));
  auto stat = std::async(std::launch::async, [&] { return drive.entryAt("/a/report.pdf"); });
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "/a was not listed";
  drive.list(other);
  gate->open();
  EXPECT_KESSA_FAILURE(stat.get(), KessaFailure::kNotFound, NamespaceStore::kNotFound);
  EXPECT_EQ(drive.entryAt("/a/there.pdf").size, 3);
  EXPECT_EQ(calls("directory_snapshot"), 3u) << "/a was fetched again";
}

// A manual clock whose wall time can be set back an hour.
class SteppingBackClock : public testing::ManualClock {
 public:
  double wallSeconds() const override { return ManualClock::wallSeconds() - back; }
  double back = 0;
};

// A service listing that holds names no path element can be ("..", ".", empty, with NUL, "/" or
// another control character, over 255 bytes) refused the whole root, and so the drive's start:
// those entries are left out, told once each, and the rest is served.
TEST_F(JournalDriveListingTest, NamesThatCannotBePathElementsAreLeftOutAndTheRestServed) {
  const std::vector<std::string> unservable = {"/..",
                                               "/.",
                                               "/",
                                               "//",
                                               std::string("/a\0b", 4),
                                               "/x/y",
                                               "/a\nb",
                                               "/" + std::string(256, 'n')};
  Json listing = service().model().call(
      "directory_snapshot",
      Json{{"drive", driveId_}, {"inode", service().model().entry(driveId_, "/")["inode"]}},
      service().token(), {});
  const Json file = service().model().entry(driveId_, "/b.txt");
  for (std::size_t index = 0; index < unservable.size(); ++index) {
    Json entry = file;
    entry["path"] = unservable[index];
    entry["inode"] = "unservable" + std::to_string(index);
    listing["entries"].push_back(entry);
  }
  Fault fault = Fault::reply(200, listing.dump());
  fault.times = Fault::kEveryTime;
  service().inject(testing::FaultPlan::procedure("directory_snapshot"), fault);
  std::vector<std::string> told;
  JournalDrive::Options withLog = options();
  withLog.leftOut = [&](const std::string& path) { told.push_back(path); };

  JournalDrive& drive = started(std::move(withLog));
  const std::string root = drive.entryAt("/").inode;
  EXPECT_EQ(paths(drive.list(root)), (std::vector<std::string>{"/a", "/b.txt"}));
  EXPECT_EQ(drive.entryAt("/b.txt").path, "/b.txt");
  clock_.advance(JournalDrive::kFreshSeconds);
  EXPECT_EQ(paths(drive.list(root)), (std::vector<std::string>{"/a", "/b.txt"}));
  EXPECT_EQ(calls("directory_snapshot"), 2u);
  EXPECT_EQ(told, unservable);  // once each, though listed twice
}

// A folder whose own change waits to be uploaded is what the tree says, past the window too;
// once that change is uploaded the folder is fetched again when due.
TEST_F(JournalDriveListingTest, AFolderWithItsOwnChangeWaitingIsAnsweredFromTheTree) {
  JournalDrive& drive = started(options());
  drive.list(drive.entryAt("/").inode);
  const auto gate = hold(testing::FaultPlan::procedure("create"));
  const FileEntry folder = drive.create("/c", true);
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 10)) << "no upload began";
  drive.create("/c/f.txt", false);
  const std::size_t before = calls("directory_snapshot");

  for (int window = 0; window < 2; ++window) {
    EXPECT_EQ(paths(drive.list(folder.inode)), (std::vector<std::string>{"/c/f.txt"}));
    EXPECT_EQ(drive.entryAt("/c/f.txt").path, "/c/f.txt");
    clock_.advance(JournalDrive::kFreshSeconds);
  }
  EXPECT_EQ(calls("directory_snapshot"), before);

  gate->open();
  ASSERT_TRUE(eventually([&] { return drive.status().pending == 0; }, 10)) << "not uploaded";
  EXPECT_EQ(paths(drive.list(folder.inode)), (std::vector<std::string>{"/c/f.txt"}));
  EXPECT_EQ(calls("directory_snapshot"), before + 1);
  drive.list(folder.inode);  // inside the window: from the tree
  EXPECT_EQ(calls("directory_snapshot"), before + 1);
}

TEST_F(JournalDriveListingTest, AWallClockSetBackKeepsNoFolderFresh) {
  SteppingBackClock clock;
  auto settings = options();
  settings.clock = &clock;
  JournalDrive& drive = started(std::move(settings));
  const std::string root = drive.entryAt("/").inode;
  clock.back = 3600;
  clock.advance(JournalDrive::kFreshSeconds);
  drive.list(root);
  EXPECT_EQ(calls("directory_snapshot"), 2u);
}

TEST_F(JournalDriveListingTest, MissingFoldersAreLoadedFromTheTopDown) {
  service().model().addFolder(driveId_, "/a/b");
  service().model().addFile(driveId_, "/a/b/c", bytesOf("sea"));
  service().model().addFile(driveId_, "/a/b/file", bytesOf("x"));
  JournalDrive& drive = started(options());
  service().clearLog();

  EXPECT_EQ(drive.entryAt("/a/b/c").path, "/a/b/c");
  std::vector<std::string> asked;
  for (const auto& call : service().log().calls("directory_snapshot")) {
    asked.push_back(call.json().at("inode").get<std::string>());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{remote("/").inode, remote("/a").inode,
                                             remote("/a/b").inode}));

  EXPECT_KESSA_FAILURE(drive.entryAt("/a/b/missing"), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
  EXPECT_KESSA_FAILURE(drive.entryAt("/a/b/file/inside"), KessaFailure::kNotFound,
                       JournalDrive::kParentNotFolder);
}

// Within a folder's window its entries are the tree's as it stands, local changes made since
// the listing included, and no listing is asked for; past the window or after a remote change
// notice the folder is listed again first.
TEST_F(JournalDriveListingTest, EntriesOfAFreshFolderAreTheTreesAsItStands) {
  service().model().addFile(driveId_, "/a/kept", bytesOf("k"));
  service().model().addFile(driveId_, "/a/gone", bytesOf("g"));
  JournalDrive& drive = started(options());
  EXPECT_EQ(drive.entryAt("/a/kept").path, "/a/kept");
  service().clearLog();

  service().model().addFile(driveId_, "/a/later", bytesOf("l"));
  EXPECT_KESSA_FAILURE(drive.entryAt("/a/later"), KessaFailure::kNotFound,
                       NamespaceStore::kNotFound);
  EXPECT_EQ(calls("directory_snapshot"), 0u);
  clock_.advance(JournalDrive::kFreshSeconds);
  EXPECT_EQ(drive.entryAt("/a/later").path, "/a/later");
  EXPECT_EQ(calls("directory_snapshot"), 1u);
  service().model().addFile(driveId_, "/a/noticed", bytesOf("n"));
  drive.remoteDidChange();
  EXPECT_EQ(drive.entryAt("/a/noticed").path, "/a/noticed");
  EXPECT_EQ(calls("directory_snapshot"), 2u);

  // The uploads wait, so the tree holds the changes as they were made.
  const auto gate = hold(testing::FaultPlan::procedure("create"));
  drive.create("/a/made", false);
  drive.remove(drive.entryAt("/a/gone").inode);
  service().clearLog();
  const struct {
    const char* path;
    std::optional<const char*> refusal;  // the 404's message, none for an entry
  } cases[] = {{"/a/kept", std::nullopt},
               {"/a/made", std::nullopt},
               {"/a/gone", NamespaceStore::kNotFound},
               {"/a/never", NamespaceStore::kNotFound},
               {"/a/kept/inside", JournalDrive::kParentNotFolder}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    if (each.refusal) {
      EXPECT_KESSA_FAILURE(drive.entryAt(each.path), KessaFailure::kNotFound, *each.refusal);
    } else {
      EXPECT_EQ(drive.entryAt(each.path).path, each.path);
    }
  }
  EXPECT_EQ(calls("directory_snapshot"), 0u);
  gate->open();
}

// An entry with the bytes it holds, by path or refreshed by inode, is the entry and heldBytes() of
// it, whether the folder's listing and the file's stat are fresh or due: for a file of the
// service's, a file holding fewer bytes than its size and a folder.
TEST_F(JournalDriveListingTest, AnEntryWithItsHeldBytesIsTheEntryAndWhatItHolds) {
  JournalDrive& drive = started(options());
  drive.list(drive.entryAt("/a").inode);
  // The upload waits, so the entry stays as it was made.
  const auto gate = hold(testing::FaultPlan::procedure("create"));
  const FileEntry sparse = drive.create("/a/sparse", false);
  drive.write(sparse.inode, 0, bytesOf("abc"));
  drive.truncate(sparse.inode, 1 << 20);
  ASSERT_FALSE(drive.heldBytes("/a/sparse", false).empty());
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh" : "due");
    if (!fresh) clock_.advance(JournalDrive::kFreshSeconds);
    for (const char* path : {"/b.txt", "/a/sparse", "/a"}) {
      SCOPED_TRACE(path);
      const MountDrive::HeldEntry found = drive.heldEntryAt(path);
      const FileEntry entry = drive.entryAt(path);
      EXPECT_EQ(found.entry.toJson(), entry.toJson());
      using Held = std::map<std::string, std::int64_t>;
      const Held held = entry.isDirectory() ? Held() : drive.heldBytes(path, false);
      EXPECT_EQ(found.held, held);
      const MountDrive::HeldEntry refreshed = drive.refreshedHeldEntry(entry.inode);
      EXPECT_EQ(refreshed.entry.toJson(), drive.refreshedEntry(entry.inode).toJson());
      EXPECT_EQ(refreshed.held, held);
    }
  }
  gate->open();
}

TEST_F(JournalDriveListingTest, AStatOfAFileIsSparedWithinTheWindowAndAfterA404) {
  JournalDrive& drive = started(options());
  const std::string file = drive.entryAt("/b.txt").inode;
  service().clearLog();
  // The listing just showed the file unchanged.
  drive.refreshedEntry(file);
  EXPECT_EQ(calls("stat"), 0u);
  clock_.advance(JournalDrive::kFreshSeconds);
  drive.refreshedEntry(file);
  EXPECT_EQ(calls("stat"), 1u);

  clock_.advance(JournalDrive::kFreshSeconds);
  service().inject(testing::FaultPlan::procedure("stat"), testing::Fault::error(404, "gone"));
  EXPECT_EQ(drive.refreshedEntry(file).path, "/b.txt");
  drive.refreshedEntry(file);
  EXPECT_EQ(calls("stat"), 2u);

  // A later listing that finds the file as the tree holds it confirms it just the same.
  clock_.advance(JournalDrive::kFreshSeconds);
  drive.list(drive.entryAt("/").inode);
  drive.refreshedEntry(file);
  EXPECT_EQ(calls("stat"), 2u);
}

TEST_F(JournalDriveListingTest, AStatNamingAnotherItemIsRefused) {
  JournalDrive& drive = started(options());
  const std::string file = drive.entryAt("/b.txt").inode;
  clock_.advance(JournalDrive::kFreshSeconds);
  service().inject(testing::FaultPlan::procedure("stat"),
                   testing::Fault::reply(200, service().model().entry(driveId_, "/a").dump()));
  EXPECT_KESSA_FAILURE(drive.refreshedEntry(file), KessaFailure::kInvalidData,
                       JournalDrive::kForeignFile);
}

class JournalDriveStartTest : public JournalDriveListingTest {
 protected:
  // A client of the same support folder whose service refuses every connection.
  std::unique_ptr<KessaClient> unreachable_ =
      harness_.managedClient({}, std::string("http://127.0.0.1:1"));
  // Keeps "/" with its listing in the unreachable client's offline store.
  void keepRoot() {
    const FileEntry root = remote("/");
    OfflineStoreWriter writer(*unreachable_->offlineFilesStore(),
                              unreachable_->journalIdentity(driveId_));
    writer.keepFolder(root, {}, 1e8,
                      {OfflineStoreWriter::listing(root, {remote("/a"), remote("/b.txt")})});
  }
};

TEST_F(JournalDriveStartTest, AnUnreachableServiceStartsFromTheOfflineCopyOfTheRoot) {
  keepRoot();
  JournalDrive& drive = open(options(false), unreachable_.get());
  const FileEntry root = drive.start();
  EXPECT_EQ(root.inode, remote("/").inode);
  EXPECT_EQ(paths(drive.list(root.inode)), (std::vector<std::string>{"/a", "/b.txt"}));
}

TEST_F(JournalDriveStartTest, AnUnreachableServiceWithoutACopyFailsTheStart) {
  JournalDrive& drive = open(options(false), unreachable_.get());
  EXPECT_THROW(drive.start(), TransportError);
  EXPECT_EQ(drive.status().phase, JournalDrive::Phase::stopped);
}

TEST_F(JournalDriveStartTest, ARefusalOfTheRootIsNeverAnsweredFromTheCopy) {
  auto managed = harness_.managedClient();
  const FileEntry root = remote("/");
  OfflineStoreWriter(*managed->offlineFilesStore(), managed->journalIdentity(driveId_))
      .keepFolder(root, {}, 1e8, {OfflineStoreWriter::listing(root, {})});
  service().inject(testing::FaultPlan::procedure("stat"), testing::Fault::error(403, "no"));
  JournalDrive& drive = open(options(), managed.get());
  const auto failure = testing::failureOf([&] { drive.start(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), 403);
  drive_.reset();
}

TEST_F(JournalDriveStartTest, ATreeThatKnowsTheRootStartsWithoutTheService) {
  started(options());
  drive_.reset();
  service().clearLog();
  open(options(false), client_.get()).start();
  EXPECT_TRUE(service().log().all().empty());
}

}  // namespace
}  // namespace kessa
