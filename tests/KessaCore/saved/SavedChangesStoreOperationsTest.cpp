// The store's operations on one drive's saved changes: what each answers for a drive without a
// journal, the journal's questions through the reader, a retry request the running journal drive
// takes, and a restore carried out by the drive behind its control socket.
#include <gtest/gtest.h>

#include "KessaCore/drive/LocalHistoryControlServer.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "KessaCore/saved/JournalFileReader.h"
#include "tests/KessaCore/saved/SavedChangesFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"

namespace kessa {
namespace {

using testing::eventually;

// Each test calls the fixture's store_ with a client and a drive id, and the store finds the
// journal below root() by itself. The journal is missing, written by the test through writer(), or
// held by a running JournalDrive from started(); the last two both open it for writing, so one
// must be closed before the other starts. A running drive uploads in the background, so tests poll
// its status before relying on a phase. Whatever the operations write for the user goes to out_,
// which lies outside root(), so stray files in either place can be told apart.
const FileExportObserver kIgnored = [](const FileExportProgress&) {};

class SavedChangesStoreOperationsTest : public testing::SavedChangesFixture {
 protected:
  // filesOut() iterates over this folder and would throw if it did not exist.
  void SetUp() override { std::filesystem::create_directories(out_); }

  // Adds the file on the service and returns the service's entry for it; no journal learns of it
  // until a listing is taken.
  FileEntry cloudFile(const std::string& path, const std::string& content) {
    return FileEntry::fromJson(service().model().addFile(driveId_, path, bytesOf(content)));
  }
  std::size_t filesOut() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(out_), {}));
  }
  // Reads drive_, so it may be called only after started().
  bool phaseIs(JournalDrive::Phase phase) { return drive_->status().phase == phase; }

  const std::filesystem::path out_ = harness_.folder() / "out";
};

TEST_F(SavedChangesStoreOperationsTest, WithoutAJournalEachOperationGivesItsOwnAnswer) {
  const FileEntry cloud = cloudFile("/cloud.txt", "cloud bytes");
  // No value, as opposed to an empty list: the caller can tell a drive without a journal from an
  // empty folder.
  EXPECT_FALSE(store_.files(*client_, driveId_, "/", true));
  EXPECT_TRUE(store_.recoverableFiles(*client_, driveId_).empty());
  EXPECT_EQ(store_.uploadedEntry(*client_, cloud), cloud);
  EXPECT_EQ(store_.history(*client_, cloud, std::nullopt),
            (LocalFileHistory{.current = cloud, .uploaded = cloud}));
  // The third argument asks for an older part of the history. Without a journal there is none to
  // continue, so this is refused, while the same call without it answers with the cloud entry.
  EXPECT_KESSA_FAILURE(store_.history(*client_, cloud, "earlier"), KessaFailure::kChanged,
                       SavedChangesStore::kEarlierHistoryGone);
  EXPECT_KESSA_FAILURE(store_.requestRetry(*client_, driveId_, Uuid::random()),
                       KessaFailure::kNotFound, SavedChangesStore::kNoRetryQueue);
  EXPECT_KESSA_FAILURE(store_.restoreLocalVersion(*client_, cloud, cloud, Uuid::random()),
                       KessaFailure::kNotFound, SavedChangesStore::kNoQueue);
  EXPECT_KESSA_FAILURE(store_.exportVersion(*client_, cloud, out_ / "version", kIgnored),
                       KessaFailure::kChanged, SavedChangesStore::kVersionGone);
  // The flag set to true makes the export depend on the journal, so it fails here; with false,
  // further down, the same file is downloaded from the service.
  EXPECT_KESSA_FAILURE(store_.exportFile(*client_, cloud, out_ / "deleted", true, kIgnored),
                       KessaFailure::kInvalidData, SavedChangesStore::kLocalFileGone);
  EXPECT_KESSA_FAILURE(store_.keepBoth(*client_, driveId_, Uuid::random(), out_ / "Recovered"),
                       KessaFailure::kNotFound, SavedChangesStore::kNoQueue);
  // Neither the refused exports nor the refused recovery left a file or folder behind.
  EXPECT_EQ(filesOut(), 0u);

  // Only from the caches: nothing before the download brought the bytes in.
  EXPECT_FALSE(store_.cachedBytes(*client_, cloud));
  store_.exportFile(*client_, cloud, out_ / "cloud.txt", false, kIgnored);
  EXPECT_EQ(testing::readFile(out_ / "cloud.txt"), "cloud bytes");
  EXPECT_EQ(store_.cachedBytes(*client_, cloud), bytesOf("cloud bytes"));
  EXPECT_FALSE(std::filesystem::exists(root())) << "an operation made a drive folder";

  // A folder, or a file over 8 MiB, is refused before its drive id is even looked at.
  FileEntry elsewhere = cloud;
  elsewhere.drive = "Projects";
  elsewhere.size = JournalFileReader::kCachedBytesLimit + 1;
  EXPECT_FALSE(store_.cachedBytes(*client_, elsewhere));
  // Exactly at the limit the size check lets the file through, so the malformed drive id is now
  // what fails.
  elsewhere.size = JournalFileReader::kCachedBytesLimit;
  EXPECT_KESSA_FAILURE(store_.cachedBytes(*client_, elsewhere), KessaFailure::kInvalidInput,
                       SavedChangesStore::kInvalidDrive);
  // The size is still the one that just reached the drive check, so the empty answer is due to the
  // kind alone.
  elsewhere.kind = "directory";
  EXPECT_FALSE(store_.cachedBytes(*client_, elsewhere));
  EXPECT_KESSA_FAILURE(store_.files(*client_, "Projects", "/", false), KessaFailure::kInvalidInput,
                       SavedChangesStore::kInvalidDrive);
}

TEST_F(SavedChangesStoreOperationsTest, JournalQuestionsAndExportsReadTheJournal) {
  // The file must exist before writer() runs, because that is when the root is listed into the
  // journal; the count of two below relies on it.
  const FileEntry cloud = cloudFile("/cloud.txt", "cloud bytes");
  JournalNamespace& tree = writer();
  const FileEntry created = tree.localCreate("/new.txt", false);
  tree.localWrite(created.inode, 0, bytesOf("first"));
  const FileEntry saved = tree.localWrite(created.inode, 0, bytesOf("SECOND"));

  // The namespace still has the journal open for writing, so this and the calls below read beside
  // a live writer.
  const auto listed = store_.files(*client_, driveId_, "/", false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(store_.recoverableFiles(*client_, driveId_), std::vector<FileEntry>{saved});
  EXPECT_EQ(store_.uploadedEntry(*client_, tree.localEntry("/cloud.txt")).path, cloud.path);
  EXPECT_EQ(store_.cachedBytes(*client_, saved), bytesOf("SECOND"));
  const LocalFileHistory history = store_.history(*client_, saved, std::nullopt);
  EXPECT_EQ(history.current, saved);
  ASSERT_EQ(history.changes.size(), 3u);  // newest first: the two writes, the create

  store_.exportFile(*client_, saved, out_ / "now", false, kIgnored);
  EXPECT_EQ(testing::readFile(out_ / "now"), "SECOND");
  // Index 1 is the older of the two writes; its entry alone selects the version, though the file
  // has since been overwritten.
  store_.exportVersion(*client_, history.changes[1].entry, out_ / "then", kIgnored);
  EXPECT_EQ(testing::readFile(out_ / "then"), "first");
}

TEST_F(SavedChangesStoreOperationsTest, KeepBothRunsOnTheDrivesJournalOnlyWhileItIsClosed) {
  cloudFile("/a.txt", "cloud");
  // C++17 evaluates writer() before the arguments of the call on it, so namespace_ is already set
  // when the argument uses it.
  writer().localWrite(namespace_->localEntry("/a.txt").inode, 0, bytesOf("local"));
  // The namespace refers to the journal and goes first. Both must be gone before started(), which
  // opens the same journal for writing.
  namespace_.reset();
  journal_.reset();
  const std::filesystem::path recovered = out_ / "Recovered";
  // The run opens the drive's journal: refused while a journal drive holds it, and without a
  // blocked change once it is closed; neither makes a recovery folder.
  started();
  // Both refusals are conflicts, so the message is what tells a held journal from a change that is
  // not waiting. The random id matches no change and plays no part in the first one.
  EXPECT_KESSA_FAILURE(store_.keepBoth(*client_, driveId_, Uuid::random(), recovered),
                       KessaFailure::kConflict, "This drive's local journal is already in use.");
  drive_.reset();
  EXPECT_KESSA_FAILURE(
      store_.keepBoth(*client_, driveId_, Uuid::random(), recovered), KessaFailure::kConflict,
      "Refresh saved changes. This file is no longer waiting for conflict recovery.");
  EXPECT_EQ(filesOut(), 0u);
}

TEST_F(SavedChangesStoreOperationsTest, ARetryRequestNamesTheBlockedHeadAndTheDriveReleasesIt) {
  JournalDrive& drive = started();
  const FileEntry file = drive.create("/big.bin", false);
  // Waiting until the create is uploaded leaves the write below as the head when the service
  // refuses it.
  ASSERT_TRUE(eventually([&] { return phaseIs(JournalDrive::Phase::ready); }, 10))
      << "create not uploaded";
  // The fault is spent on the first upload of the content, so the retry later goes through without
  // removing it.
  service().inject(testing::FaultPlan::kContentWrite, testing::Fault::error(413, "Too large."));
  drive.write(file.inode, 0, bytesOf("first"));
  ASSERT_TRUE(eventually([&] { return phaseIs(JournalDrive::Phase::blocked); }, 10))
      << "never blocked";
  drive.write(file.inode, 5, bytesOf("second"));  // waits behind the blocked one

  std::string head, behind, attempts;
  {
    // The inner scope closes this direct connection to the database before the store and the drive
    // go on with it.
    testing::RawDatabase raw(folder() / JournalDatabase::kFileName);
    head = raw.text("SELECT id FROM mutations WHERE state='blocked'");
    behind = raw.text("SELECT id FROM mutations WHERE state='pending' ORDER BY seq DESC LIMIT 1");
    attempts = raw.text("SELECT attempts FROM mutations WHERE state='blocked'");
  }
  ASSERT_EQ(attempts, "1");
  const std::filesystem::path request = folder() / JournalRetryRequest::kFileName;
  // Only the blocked head may be retried; the change waiting behind it is turned down although it
  // is in the same queue.
  EXPECT_KESSA_FAILURE(store_.requestRetry(*client_, driveId_, *Uuid::parse(behind)),
                       KessaFailure::kConflict, JournalRetryRequest::kQueueChanged);
  EXPECT_FALSE(std::filesystem::exists(request)) << "a refused request wrote the file";

  store_.requestRetry(*client_, driveId_, *Uuid::parse(head));
  // The drive is running and may have noticed the request already, so this check relies on the
  // file still being in place. The ids are quoted and the attempt is a bare number, taken from the
  // blocked row.
  EXPECT_EQ(testing::readFile(request), R"({"identity":")" + identity_ + R"(","drive":")" +
                                            driveId_ + R"(","mutation":")" + head +
                                            R"(","attempt":)" + attempts + "}");
  EXPECT_EQ(testing::modeOf(request), 0600u);
  ASSERT_TRUE(eventually([&] { return drive.status().remotelyCommitted(); }, 10))
      << "the running drive did not release the change";
  // "first" fills bytes 0 to 4 and "second" bytes 5 to 10. A size of 11 shows that the change
  // waiting behind the head was uploaded too.
  EXPECT_EQ(service().model().entry(driveId_, "/big.bin").at("size"), 11);
}

TEST_F(SavedChangesStoreOperationsTest, ARestoreIsCarriedOutByTheHostServingTheDrive) {
  JournalDrive& drive = started();
  drive.setNetworkAvailable(false);  // the versions stay saved here
  const FileEntry created = drive.create("/f.txt", false);
  drive.write(created.inode, 0, bytesOf("one"));
  const FileEntry current = drive.write(created.inode, 0, bytesOf("two"));
  const LocalFileHistory history = store_.history(*client_, current, std::nullopt);
  // Newest first, "two" is at index 0 and "one" at index 1.
  ASSERT_GE(history.changes.size(), 2u);
  const FileEntry one = history.changes[1].entry;

  constexpr const char* kNoHost =
      "Reconnect this drive with the current app before restoring a local version.";
  // The drive is running in this process, but nothing serves its control socket yet, so the store
  // cannot reach it.
  EXPECT_KESSA_FAILURE(store_.restoreLocalVersion(*client_, current, one, Uuid::random()),
                       KessaFailure::kUnavailable, kNoHost);
  // A journal folder holding no journal: opening it would fail otherwise than the socket does.
  const std::string other = service().model().addDrive("Other");
  std::filesystem::create_directories(root() / other / SavedChangesStore::kJournalFolderName);
  FileEntry elsewhere = current;
  elsewhere.drive = other;
  EXPECT_KESSA_FAILURE(store_.restoreLocalVersion(*client_, elsewhere, elsewhere, Uuid::random()),
                       KessaFailure::kUnavailable, kNoHost);

  // The server takes the drive's own folder, the parent of the journal folder. It is local to the
  // test body and so is destroyed before the fixture closes the drive its handler refers to.
  LocalHistoryControlServer host(folder().parent_path(),
                                 [&](const LocalHistoryRestore& request, std::stop_token) {
                                   return drive.restoreLocalVersion(request);
                                 });
  // The same restore as the one refused above, under a new id; only the host has been added.
  const FileEntry restored = store_.restoreLocalVersion(*client_, current, one, Uuid::random());
  EXPECT_EQ(restored.path, "/f.txt");
  // Read back through the drive itself, which shows that the running writer, and not the store,
  // holds the restored content.
  EXPECT_EQ(textOf(drive.read(restored.inode, 0, 3)), "one");
}

}  // namespace
}  // namespace kessa
