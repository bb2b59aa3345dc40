// The app's read-only questions to a journal that a writer keeps open, and exports that copy
// only the cloud bytes the journal lacks from the service double, three reads at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/saved/JournalFileReader.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/service/FaultGate.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

// Each test writes through the fixture's still open namespace, then asks JournalFileReader about
// the same journal by folder path and identity. The entry that a write returns is what later calls
// pass in and what their answers are compared with. Tests that care about network use clear the
// service log just before the call and read it afterwards. Exports go to a separate temporary
// folder, so its listing shows whether a run left anything besides the finished file.
constexpr std::int64_t kMiB = 1048576;

class JournalFileReaderTest : public testing::JournalNamespaceFixture {
 protected:
  // Offset and length of each content download in the service log, sorted because parallel reads
  // arrive in no fixed order.
  std::vector<std::pair<std::int64_t, std::int64_t>> contentReads() {
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    for (const testing::RecordedRequest& request : service().log().all()) {
      if (request.method != "GET" || request.path != "/v1/content") continue;
      const auto query = request.query();
      reads.emplace_back(std::stoll(query.at("offset")), std::stoll(query.at("length")));
    }
    std::sort(reads.begin(), reads.end());
    return reads;
  }
  // The names come in directory order, which is unspecified; a test expecting more than one name
  // would have to sort them first.
  std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  Bytes contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  testing::TemporaryDirectory out_;
};

// The local write splits the 10 MiB file into two cloud ranges: 5 MiB before it and 5 MiB less
// 1000 bytes after it. With pieces of at most 4 MiB each range takes at least two reads, so there
// are at least four and a limit of three can show.
TEST_F(JournalFileReaderTest, AnExportCopiesOnlyTheUnchangedCloudRanges) {
  const std::int64_t size = 10 * kMiB;
  Bytes model = testing::pattern(0, size);
  service().model().addFile(drive_, "/big", model);
  ASSERT_TRUE(browse("/"));
  const Bytes local = testing::pattern(0, 1000, 9);
  const FileEntry entry =
      namespace_->localWrite(namespace_->localEntry("/big").inode, 5 * kMiB, local);
  // From here on `model` is the expected export: the cloud bytes with the local 1000 laid over
  // them.
  std::copy(local.begin(), local.end(), model.begin() + 5 * kMiB);

  service().clearLog();
  // Every cloud read waits at a gate, so the reads in flight can be counted.
  const auto gate = std::make_shared<testing::FaultGate>();
  service().inject(testing::FaultPlan::kContentRead,
                   testing::Fault::heldAt(gate).repeated(testing::Fault::kEveryTime));
  std::vector<FileExportProgress> seen;
  // exportFile blocks while the gate is shut, so it needs a thread of its own. `seen` belongs to
  // the export until join() returns and is not read before that.
  std::jthread exporting([&] {
    JournalFileReader::exportFile(
        folder(), identity_, entry, *client_, out_ / "big", false,
        [&](const FileExportProgress& progress) { seen.push_back(progress); });
  });
  // EXPECT rather than ASSERT: an early return would skip gate->open(), and the jthread's
  // destructor would then wait for an export that is still held.
  EXPECT_TRUE(testing::eventually([&] { return gate->waiting() == 3; }, 10));
  // Reaching three does not prove a limit, so the pause gives a fourth read time to turn up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gate->waiting(), 3) << "more than three cloud reads at once";
  gate->open();
  exporting.join();
  EXPECT_TRUE(contentOf(out_ / "big") == model);
  ASSERT_GE(seen.size(), 2u);
  // The first report already counts the 1000 journal bytes, before any cloud read is added.
  EXPECT_EQ(seen.front(), (FileExportProgress{1000, size}));
  EXPECT_EQ(seen.back(), (FileExportProgress{size, size}));
  for (std::size_t index = 1; index < seen.size(); ++index) {
    EXPECT_GT(seen[index].completed, seen[index - 1].completed);
  }
  // The service saw the unchanged ranges only, in pieces of at most 4 MiB.
  std::int64_t fetched = 0;
  for (const auto& [offset, length] : contentReads()) {
    EXPECT_LE(length, 4 * kMiB);
    EXPECT_TRUE(offset + length <= 5 * kMiB || offset >= 5 * kMiB + 1000) << offset;
    fetched += length;
  }
  // A range fetched twice would push the sum above 10485760 - 1000 = 10484760; a gap would already
  // have failed the content comparison.
  EXPECT_EQ(fetched, size - 1000);
  EXPECT_EQ(namesIn(out_.path()), std::vector<std::string>{"big"});
}

TEST_F(JournalFileReaderTest, ALocalFileIsExportedWithoutTheNetwork) {
  ASSERT_TRUE(browse("/"));
  // This entry predates the write below, which makes it the stale one for the refusal at the end.
  const FileEntry created = namespace_->localCreate("/new", false);
  const FileEntry entry = namespace_->localWrite(created.inode, 0, bytesOf("saved here"));
  service().clearLog();
  std::vector<FileExportProgress> seen;
  JournalFileReader::exportFile(
      folder(), identity_, entry, *client_, out_ / "new", false,
      [&](const FileExportProgress& progress) { seen.push_back(progress); });
  EXPECT_TRUE(contentOf(out_ / "new") == bytesOf("saved here"));
  // The file has no cloud base, so all ten bytes come from the journal and a single report covers
  // them.
  EXPECT_EQ(seen, (std::vector<FileExportProgress>{{10, 10}}));
  EXPECT_TRUE(service().log().all().empty());

  // A stale entry is refused and leaves nothing behind.
  EXPECT_KESSA_FAILURE(
      JournalFileReader::exportFile(folder(), identity_, created, *client_, out_ / "stale", false,
                                    [](const FileExportProgress&) {}),
      KessaFailure::kChanged, "The saved file changed. Refresh it and try again.");
  EXPECT_EQ(namesIn(out_.path()), std::vector<std::string>{"new"});
}

TEST_F(JournalFileReaderTest, TheViewsAnswerThroughAReadOnlyJournal) {
  service().model().addFolder(drive_, "/docs");
  service().model().addFile(drive_, "/docs/a", bytesOf("cloud"));
  service().model().addFile(drive_, "/docs/b", bytesOf("clean"));
  ASSERT_TRUE(browse("/"));
  ASSERT_TRUE(browse("/docs"));
  const FileEntry a = namespace_->localEntry("/docs/a");
  const FileEntry changed = namespace_->localWrite(a.inode, 0, bytesOf("LOCAL"));

  const auto listed = JournalFileReader::files(folder(), identity_, drive_, "/", true);
  // The listing goes below the root: /docs, /docs/a and /docs/b. The locally written file is
  // therefore at index 1.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1], changed);
  // /docs/b was listed but never changed here, so it is not among the recoverable files.
  EXPECT_EQ(JournalFileReader::recoverableFiles(folder(), identity_, drive_),
            std::vector<FileEntry>{changed});
  const JournalSearchSnapshot snapshot =
      JournalFileReader::searchSnapshot(folder(), identity_, drive_);
  EXPECT_EQ(snapshot.generation, namespace_->namespaceGeneration());
  const FileEntry b = namespace_->localEntry("/docs/b");
  // With no local change, the uploaded entry is the entry itself.
  EXPECT_EQ(JournalFileReader::uploadedEntry(folder(), identity_, b), b);
  EXPECT_EQ(JournalFileReader::history(folder(), identity_, changed, std::nullopt).current,
            changed);
  // Folder and drive are right and just the identity differs, so the refusal comes from the
  // identity check.
  EXPECT_KESSA_FAILURE(JournalFileReader::files(folder(), std::string(64, 'f'), drive_, "/", false),
                       KessaFailure::kConflict, JournalInspector::kForeignJournal);
}

// The journal path does not exist, so any call that gets as far as opening it throws. An empty
// answer therefore shows that kind or size settled the matter first.
TEST_F(JournalFileReaderTest, CachedBytesRefuseFoldersAndBigFilesBeforeOpeningAnything) {
  const std::filesystem::path missing = out_ / "no-journal";
  FileEntry entry;
  entry.drive = drive_;
  entry.path = "/f";
  entry.inode = "i";
  entry.kind = "directory";
  EXPECT_FALSE(JournalFileReader::cachedBytes(missing, identity_, entry, *client_));
  entry.kind = "file";
  entry.size = JournalFileReader::kCachedBytesLimit + 1;
  EXPECT_FALSE(JournalFileReader::cachedBytes(missing, identity_, entry, *client_));
  // The limit is inclusive: a file of exactly this size passes the check, and the missing journal
  // then makes the call throw.
  entry.size = JournalFileReader::kCachedBytesLimit;
  EXPECT_THROW(JournalFileReader::cachedBytes(missing, identity_, entry, *client_), KessaFailure);

  ASSERT_TRUE(browse("/"));
  const FileEntry created = namespace_->localCreate("/small", false);
  const FileEntry written = namespace_->localWrite(created.inode, 0, bytesOf("kept"));
  EXPECT_EQ(JournalFileReader::cachedBytes(folder(), identity_, written, *client_),
            bytesOf("kept"));
}

}  // namespace
}  // namespace kessa
