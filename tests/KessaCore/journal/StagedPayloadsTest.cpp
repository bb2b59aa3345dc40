// Large writes kept in staged files beside the journal's database: what the rows hold, what
// reads, the replay and the recovery copy see, and when the files go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/StagedPayloads.h"
#include "tests/KessaCore/journal/JournalQueueFixture.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

constexpr double kNow = 1000;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat facts {};
  EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
  return facts.st_mode & 07777;
}

// Bytes that differ from one place to the next, so a piece read from the wrong offset shows.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<std::uint8_t>((index * 131 + seed) % 251);
  }
  return bytes;
}

class StagedPayloadsTest : public testing::JournalQueueFixture {
 protected:
  std::filesystem::path staged() const { return folder() / StagedPayloads::kFolderName; }
  std::set<std::string> stagedFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(staged())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string storageOf(const Uuid& id) {
    return raw().text("SELECT typeof(payload) FROM mutations WHERE id='" + id.text() + "'");
  }
};

TEST_F(StagedPayloadsTest, LargeWritesAreStagedOnceReadBackAndUploadedWhole) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/big.bin", bytesOf("")));
  auto journal = open();
  struct Case {
    std::size_t size;
    const char* storage;
  };
  // Below the bound the bytes stay in the database's pages; from it on they are staged.
  const Case cases[] = {{4096, "blob"},
                        {StagedPayloads::kSmallestBytes - 1, "blob"},
                        {StagedPayloads::kSmallestBytes, "text"},
                        {std::size_t{1} << 20, "text"},
                        {3 << 20, "text"}};
  Bytes expected;
  JournalVersion version = JournalVersion::remote(*file.head);
  std::vector<Uuid> ids;
  std::int64_t total = 0;
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Bytes payload = patterned(cases[index].size, static_cast<std::uint8_t>(index));
    const Uuid id = journal->enqueue(
        writeTo(file.path, version, static_cast<std::int64_t>(expected.size())), payload);
    EXPECT_EQ(storageOf(id), cases[index].storage) << cases[index].size;
    EXPECT_EQ(journal->record(id).payload, payload) << cases[index].size;
    expected.insert(expected.end(), payload.begin(), payload.end());
    total += static_cast<std::int64_t>(payload.size());
    version = JournalVersion::result(id);
    ids.push_back(id);
  }
  // One file holds them all, private to this user; the queue counts every staged byte.
  EXPECT_EQ(modeOf(staged()), 0700u);
  ASSERT_EQ(stagedFiles().size(), 1u);
  EXPECT_EQ(modeOf(staged() / *stagedFiles().begin()), 0600u);
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{5, 0, 0, total}));

  // Reopened, the journal reads the same rows.
  journal->close();
  journal = open();
  EXPECT_EQ(journal->record(ids.back()).payload, patterned(3 << 20, 4));

  for (const Uuid& id : ids) {
    ASSERT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::committed(id));
  }
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::idle());
  EXPECT_EQ(service().model().readContent({{"drive", drive_},
                                           {"inode", file.inode},
                                           {"offset", "0"},
                                           {"length", std::to_string(expected.size())}}),
            expected);
  // Uploaded, nothing names the file any more: it is gone.
  EXPECT_EQ(stagedFiles(), std::set<std::string>());
  EXPECT_EQ(journal->snapshot(), MutationSnapshot{});
}

TEST_F(StagedPayloadsTest, AFileIsReplacedOnceFullAndRemovedWhenItsLastRowIsUploaded) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/big.bin", bytesOf("")));
  auto journal = open();
  const std::size_t piece = JournalCommand::kMaximumPayloadBytes;
  const std::size_t pieces = StagedPayloads::kFileBytes / piece + 1;
  JournalVersion version = JournalVersion::remote(*file.head);
  std::vector<Uuid> ids;
  for (std::size_t index = 0; index < pieces; ++index) {
    const Uuid id =
        journal->enqueue(writeTo(file.path, version, static_cast<std::int64_t>(index * piece)),
                         patterned(piece, static_cast<std::uint8_t>(index)));
    version = JournalVersion::result(id);
    ids.push_back(id);
  }
  // The full file took no more; the last piece began a second one.
  ASSERT_EQ(stagedFiles().size(), 2u);
  const std::string first =
      StagedPayloads::parse(
          raw().text("SELECT payload FROM mutations WHERE id='" + ids[0].text() + "'"))
          ->file;
  for (std::size_t index = 0; index + 1 < pieces; ++index) {
    ASSERT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::committed(ids[index]));
  }
  EXPECT_FALSE(stagedFiles().contains(first));
  EXPECT_EQ(stagedFiles().size(), 1u);
}

TEST_F(StagedPayloadsTest, ADamagedStagedFileFailsTheRowsCheckAndIsKept) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/big.bin", bytesOf("")));
  auto journal = open();
  const Uuid id = journal->enqueue(writeTo(file.path, JournalVersion::remote(*file.head)),
                                   patterned(StagedPayloads::kSmallestBytes, 9));
  const std::filesystem::path stagedFile = staged() / *stagedFiles().begin();
  const auto damage = [&](const char* how) {
    if (std::string_view(how) == "byte changed") {
      std::fstream stream(stagedFile, std::ios::in | std::ios::out | std::ios::binary);
      stream.seekp(1000);
      stream.put('\x7f');
    } else {
      std::filesystem::resize_file(stagedFile, StagedPayloads::kSmallestBytes - 1);
    }
  };
  for (const char* how : {"byte changed", "cut short"}) {
    SCOPED_TRACE(how);
    damage(how);
    EXPECT_KESSA_FAILURE(journal->record(id), KessaFailure::kInvalidData,
                         MutationJournal::kIntegrityFailure);
    EXPECT_KESSA_FAILURE(journal->replayOne(transport_, kNow, nullptr), KessaFailure::kInvalidData,
                         MutationJournal::kIntegrityFailure);
    // Nothing was sent, nothing repaired: the row and its file stay for the user.
    EXPECT_TRUE(std::filesystem::exists(stagedFile)) << how;
    EXPECT_EQ(journal->snapshot().pending, 1) << how;
  }
  EXPECT_EQ(textOf(service().model().readContent(
                {{"drive", drive_}, {"inode", file.inode}, {"offset", "0"}, {"length", "1"}})),
            "");
}

TEST_F(StagedPayloadsTest, TheRecoveryCopyHoldsTheStagedBytesInItsRows) {
  auto journal = open();
  const Uuid small = journal->enqueue(createOf("/small"), {});
  const Bytes payload = patterned(StagedPayloads::kSmallestBytes + 77, 3);
  const Uuid large = journal->enqueue(writeTo("/small", JournalVersion::result(small)), payload);

  const std::filesystem::path copy = harness_.folder() / "copy";
  JournalInspector::saveRecoveryCopy(folder(), copy, identity_, drive_);
  // The copy stands alone: no staged folder, every byte in its database, each row whole.
  EXPECT_FALSE(std::filesystem::exists(copy / StagedPayloads::kFolderName));
  EXPECT_EQ(JournalInspector::inspect(copy, identity_, drive_).payloadBytes,
            static_cast<std::int64_t>(payload.size()));
  const auto reader = JournalDatabase::openReader(copy);
  const auto rows =
      reader->query("SELECT * FROM mutations WHERE id=?", {JournalValue::text(large.text())});
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_NE(rows.front().at("payload").ifBlob(), nullptr);
  EXPECT_EQ(MutationJournal::decodeRecord(rows.front(), large, copy).payload, payload);
  // The drive's own journal is as it was.
  EXPECT_EQ(storageOf(large), "text");
  EXPECT_EQ(journal->record(large).payload, payload);
}

TEST_F(StagedPayloadsTest, TheQuotaCountsStagedBytesAndAnOpenRemovesFilesNoRowNames) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/big.bin", bytesOf("")));
  MutationJournal::Quotas quotas = MutationJournal::kDriveQuotas;
  quotas.maxBytes = 3 * StagedPayloads::kSmallestBytes / 2;
  auto journal = open(quotas);
  const Uuid first = journal->enqueue(writeTo(file.path, JournalVersion::remote(*file.head)),
                                      patterned(StagedPayloads::kSmallestBytes, 1));
  EXPECT_KESSA_FAILURE(journal->enqueue(writeTo(file.path, JournalVersion::result(first)),
                                        patterned(StagedPayloads::kSmallestBytes, 2)),
                       KessaFailure::kNoSpace, MutationJournal::kJournalFull);
  journal->close();

  // Left by a crash between an append and its row: bytes of a file no row names.
  const std::string named = *stagedFiles().begin();
  const std::string stray = Uuid::random().text();
  std::ofstream(staged() / stray) << "never committed";
  journal = open(quotas);
  EXPECT_EQ(stagedFiles(), std::set<std::string>{named});
  EXPECT_EQ(journal->record(first).payload, patterned(StagedPayloads::kSmallestBytes, 1));
}

TEST_F(StagedPayloadsTest, TheBytesOfARowNeverKeptGoBackToTheDisk) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/big.bin", bytesOf("")));
  auto journal = open(MutationJournal::kDriveQuotas);
  const Uuid first = journal->enqueue(writeTo(file.path, JournalVersion::remote(*file.head)),
                                      patterned(StagedPayloads::kSmallestBytes, 1));
  const std::filesystem::path stagedFile = staged() / *stagedFiles().begin();
  const std::uintmax_t kept = std::filesystem::file_size(stagedFile);

  // The row refused after its bytes were staged, as a full disk refuses its commit: a disk full
  // to its last block must get those bytes back, or no later change (a delete) finds room.
  ASSERT_EQ(raw().exec("CREATE TRIGGER refused BEFORE INSERT ON mutations BEGIN "
                       "SELECT RAISE(ABORT, 'database or disk is full'); END"),
            0);
  EXPECT_ANY_THROW(journal->enqueue(writeTo(file.path, JournalVersion::result(first)),
                                    patterned(StagedPayloads::kSmallestBytes, 2)));
  EXPECT_EQ(std::filesystem::file_size(stagedFile), kept);

  ASSERT_EQ(raw().exec("DROP TRIGGER refused"), 0);
  const Uuid second = journal->enqueue(writeTo(file.path, JournalVersion::result(first)),
                                       patterned(StagedPayloads::kSmallestBytes, 3));
  EXPECT_EQ(std::filesystem::file_size(stagedFile), kept + StagedPayloads::kSmallestBytes);
  EXPECT_EQ(journal->record(first).payload, patterned(StagedPayloads::kSmallestBytes, 1));
  EXPECT_EQ(journal->record(second).payload, patterned(StagedPayloads::kSmallestBytes, 3));
}

}  // namespace
}  // namespace kessa
