// The client's offline operations against the service double, with the store in the harness's
// managed support folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/offline/OfflineKeeper.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "platform/FileLock.h"
#include "tests/KessaCore/client/offline/OfflineClientKit.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::kMiB;
using testing::pattern;

// The three files have 0, 4 MiB and 4 MiB + 1 bytes, which covers an empty file, one that fills a
// 4 MiB read exactly and one that spills a single byte into the next. Together they make the 8 MiB
// + 1 that the tests expect as totals.
class OfflineKeeperTest : public testing::OfflineClientTest {
 protected:
  OfflineKeeperTest() {
    addFolder("/docs");
    addFile("/docs/empty.txt", 0);
    addFile("/docs/a.bin", 4 * kMiB, 1);
    addFolder("/docs/sub");
    addFile("/docs/sub/b.bin", 4 * kMiB + 1, 2);
    addFolder("/docs/sub/nothing");
  }

  // The entry is read from the model at each call, so a second keep sees changes made since the
  // first. progress_ is emptied beforehand and therefore describes the latest run alone.
  OfflineCopy keep(const std::string& path, bool onlyIfChanged = false) {
    progress_.clear();
    return OfflineKeeper(*client_).keep(
        at(path), onlyIfChanged, [&](const FileExportProgress& p) { progress_.push_back(p); });
  }
  fs::path copyFolder(const std::string& path) {
    return client_->offlineFilesStore()->folder(client_->journalIdentity(drive_), at(path).inode);
  }
  // Names starting with "download-" count as well as finished copies, so a staging folder left
  // behind shows up as one revision too many. A missing copy folder gives an empty list, because
  // directory_iterator would throw on it.
  std::vector<std::string> revisions(const std::string& path) {
    std::vector<std::string> names;
    if (!fs::exists(copyFolder(path))) return names;
    for (const auto& item : fs::directory_iterator(copyFolder(path))) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("copy-") || name.starts_with("download-")) names.push_back(name);
    }
    return names;
  }
  // Every byte of `path` as the client reads it with offline copies only (no service).
  std::optional<Bytes> keptBytes(const std::string& path) {
    const FileEntry file = at(path);
    Bytes bytes;
    // Reads in steps of 4 MiB: a file of 4 MiB + 1 bytes is asked for at 0 and at 4 MiB, and the
    // second step adds one byte. An empty file never enters the loop and yields empty bytes
    // without asking the store. A range the store cannot serve makes the whole result nullopt.
    for (std::int64_t offset = 0; offset < file.size; offset += 4 * kMiB) {
      const auto fragments = client_->offlineFilesStore()->fragments(
          file, client_->journalIdentity(drive_), offset, 4 * kMiB);
      if (!fragments) return std::nullopt;
      for (const OfflineFragment& fragment : *fragments) {
        // Only a fragment that begins at the requested offset is appended, so other fragments in
        // the answer cannot put bytes in twice.
        if (fragment.offset == offset)
          bytes.insert(bytes.end(), fragment.bytes->begin(), fragment.bytes->end());
      }
    }
    return bytes;
  }
  fs::path journalFolder() { return harness_.support() / "Mounts" / drive_ / "write-journal"; }

  std::unique_ptr<KessaClient> client_ = harness_.managedClient();
  std::vector<FileExportProgress> progress_;
};

TEST_F(OfflineKeeperTest, AKeptFolderReadsAndListsWithoutTheService) {
  const OfflineCopy copy = keep("/docs");
  EXPECT_EQ(copy.entry, at("/docs"));
  // Folders do not count: the files are empty.txt, a.bin and sub/b.bin.
  EXPECT_EQ(copy.fileCount, 3);
  EXPECT_EQ(revisions("/docs").size(), 1u);
  EXPECT_EQ(keptBytes("/docs/sub/b.bin"), pattern(0, 4 * kMiB + 1, 2));
  EXPECT_EQ(keptBytes("/docs/a.bin"), pattern(0, 4 * kMiB, 1));
  EXPECT_EQ(progress_.back(), (FileExportProgress{8 * kMiB + 1, 8 * kMiB + 1}));

  const auto copies = client_->offlineCopies(drive_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].checksum, copy.checksum);
  EXPECT_EQ(copies[0].previousBytes, 0);
  const auto listing = client_->offlineListing(drive_, "/docs/sub");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 2u);
  // A kept folder without items gives an empty list, while a folder that no copy covers gives
  // nullopt. Callers need the difference to tell "nothing in it" from "not known offline".
  EXPECT_EQ(client_->offlineListing(drive_, "/docs/sub/nothing"), std::vector<FileEntry>{});
  EXPECT_EQ(client_->offlineListing(drive_, "/elsewhere"), std::nullopt);
}

TEST_F(OfflineKeeperTest, ARefreshOfAnUnchangedFolderReadsNoContentAndReportsNothing) {
  const OfflineCopy first = keep("/docs");
  service().clearLog();
  const OfflineCopy refreshed = keep("/docs", true);
  // An equal savedAt shows that the existing copy was returned and not saved anew with the same
  // content.
  EXPECT_EQ(refreshed.savedAt, first.savedAt);
  EXPECT_EQ(refreshed, first);
  EXPECT_EQ(contentReads(), 0u);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(OfflineKeeperTest, AChangeAtTheServiceMakesANewRevisionAndTheOldOneIsRetainedOrPruned) {
  keep("/docs");
  // While a journal writer holds the drive, the previous revision stays retained.
  fs::create_directories(journalFolder());
  {
    // The lock lives until the end of this block, so the refresh and the checks on the retained
    // revision must stay inside it.
    const FileLock writer = FileLock::lock(FileLock::open(journalFolder() / "writer.lock"));
    addFile("/docs/new.txt", 10);
    keep("/docs", true);
    ASSERT_EQ(revisions("/docs").size(), 2u);
    std::size_t marked = 0;
    for (const std::string& name : revisions("/docs")) {
      marked += fs::exists(copyFolder("/docs") / name / "retained.json");
    }
    EXPECT_EQ(marked, 1u);
    // The previous revision is the one without new.txt, hence 8 MiB + 1 and not 10 bytes more.
    EXPECT_EQ(client_->offlineCopies(drive_).at(0).previousBytes, 8 * kMiB + 1);
  }
  // Without a journal folder nothing rests on the old versions: the next commit deletes them.
  fs::remove_all(journalFolder());
  addFile("/docs/newer.txt", 10);
  const OfflineCopy latest = keep("/docs", true);
  // Three files from the fixture plus new.txt and newer.txt.
  EXPECT_EQ(latest.fileCount, 5);
  EXPECT_EQ(revisions("/docs").size(), 1u);

  client_->removeOfflineCopy(at("/docs"));
  EXPECT_FALSE(fs::exists(copyFolder("/docs")));
  EXPECT_TRUE(client_->offlineCopies(drive_).empty());
}

TEST_F(OfflineKeeperTest, AFileChangedDuringTheDownloadKeepsThePreviousCopy) {
  const OfflineCopy before = keep("/docs");
  addFile("/docs/late.txt", 5);
  bool touched = false;
  const std::string outcome = outcomeOf([&] {
    OfflineKeeper(*client_).keep(at("/docs"), false, [&](const FileExportProgress& p) {
      // The change must fall after the walk has recorded a.bin and before the copy is committed,
      // so it waits for the first progress above zero. The flag limits it to one change, since
      // progress is reported repeatedly.
      if (p.completed > 0 && !touched) {
        touched = true;
        touch("/docs/a.bin", 1'234'567.0);
      }
    });
  });
  EXPECT_EQ(outcome,
            "409 Files changed during download. The previous offline copy was kept; try again.");
  EXPECT_EQ(revisions("/docs").size(), 1u) << "no staging folder is left";
  EXPECT_EQ(client_->offlineCopies(drive_).at(0).savedAt, before.savedAt);
}

TEST_F(OfflineKeeperTest, ALocalHeadIsRefusedBeforeAnyRequest) {
  FileEntry local = at("/docs/a.bin");
  local.head = "local:3C1A";
  // The entry is fetched before the log is cleared, so an empty log afterwards speaks for keep
  // alone.
  service().clearLog();
  EXPECT_EQ(outcomeOf([&] { OfflineKeeper(*client_).keep(local, false, {}); }),
            "409 Wait for this item to finish uploading before keeping it offline.");
  EXPECT_TRUE(service().log().all().empty());
}

TEST_F(OfflineKeeperTest, AClientWithoutTheManagedFolderHasNoOfflineFiles) {
  const auto plain = harness_.client();
  EXPECT_EQ(outcomeOf([&] { OfflineKeeper(*plain).keep(at("/docs"), false, {}); }),
            "501 Offline files are not available in this connection.");
  // Only keeping fails without a store. Asking for copies, removing one and listing offline answer
  // as if nothing had been kept, so callers need not check for a store first.
  EXPECT_TRUE(plain->offlineCopies(drive_).empty());
  EXPECT_NO_THROW(plain->removeOfflineCopy(at("/docs")));
  EXPECT_EQ(plain->offlineListing(drive_, "/"), std::nullopt);
}

TEST_F(OfflineKeeperTest, AKeptFileIsReadOfflineByItsOwnCopy) {
  const OfflineCopy copy = keep("/docs/sub/b.bin");
  // The count belongs to folders and stays unset for a single file.
  EXPECT_FALSE(copy.fileCount);
  EXPECT_EQ(keptBytes("/docs/sub/b.bin"), pattern(0, 4 * kMiB + 1, 2));
  const auto root = client_->offlineListing(drive_, "/");
  ASSERT_TRUE(root);
  // Keeping one file also saves the listings of the folders above it. The root of this drive holds
  // just /docs, so its size is 1.
  EXPECT_EQ(root->size(), 1u);
}

}  // namespace
}  // namespace kessa
