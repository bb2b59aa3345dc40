/*
 * Checks how the saved changes store judges the drive folders under one root and where it says a
 * drive's journal lies. The tests build those folders on disk, with real journals, hand-written
 * mount.json files or a damaged database, and then call inspect or journalDirectory. The store
 * remembers drives it has met, so the order of calls within a test matters: a folder that vanishes
 * after a call that saw it is reported, while one never seen is simply absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "tests/support/Failures.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

constexpr const char* kDriveA = "0000000000000000000000000000000a";
constexpr const char* kDriveB = "0000000000000000000000000000000b";
// Sorts before the plain ids: at the ninth character it has a hyphen, which comes before the digit
// 0.
constexpr const char* kHyphenated = "00000000-0000-0000-0000-00000000000c";
constexpr const char* kDriveD = "0000000000000000000000000000000d";
constexpr const char* kCannotFind =
    "Cannot find the saved changes on this computer. Keep the original connection and local files.";

class SavedChangesStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return harness_.folder() / "Mounts"; }

  // A drive folder with a real journal of `identity` holding `waiting` creates.
  void journal(const std::string& drive, int waiting,
               std::optional<std::string> identity = std::nullopt) {
    const auto folder = root() / drive / SavedChangesStore::kJournalFolderName;
    // Without an explicit identity the journal belongs to client_, as inspect expects; a different
    // identity makes it a foreign one. The local handle goes when the helper returns, before a
    // test calls the store.
    const auto journal =
        MutationJournal::openWriter(folder, identity.value_or(client_->journalIdentity(drive)),
                                    drive, MutationJournal::kDriveQuotas);
    for (int index = 0; index < waiting; ++index) {
      journal->enqueue(JournalCommand::Create{"/f" + std::to_string(index), false, std::nullopt},
                       {});
    }
  }
  void file(const std::filesystem::path& path, const std::string& text) {
    // An ofstream creates no folders, so the parents must exist first. The unnamed stream closes
    // at the end of its statement, which puts the text on disk before the store reads it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::vector<std::string> idsOf(const std::vector<SavedDriveChanges>& drives) {
    std::vector<std::string> ids;
    for (const auto& drive : drives) ids.push_back(drive.id);
    return ids;
  }

  // Must stay first: client_ is made from the harness and root(), used for store_, asks it for the
  // folder.
  testing::ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  SavedChangesStore store_{root()};
};

TEST_F(SavedChangesStoreTest, AMissingRootIsAnEmptyListUntilADriveIsKnown) {
  EXPECT_TRUE(store_.inspect(*client_).empty());
  journal(kDriveA, 1);
  // This call does more than check: it makes drive A known, and that turns the later loss of the
  // root into an error instead of an empty list.
  ASSERT_EQ(store_.inspect(*client_).size(), 1u);
  std::filesystem::remove_all(root());
  EXPECT_THROW(store_.inspect(*client_), std::system_error);
  // The known drive's folder has gone: the folder test fails rather than answering "none".
  EXPECT_THROW(store_.journalDirectory(kDriveA), std::system_error);
  EXPECT_FALSE(store_.journalDirectory(kDriveB));
}

TEST_F(SavedChangesStoreTest, EveryDriveFolderYieldsWhatItHolds) {
  journal(kDriveB, 3);
  journal(kHyphenated, 0);
  journal(kDriveA, 0, std::string(64, 'f'));  // another account, nothing waiting
  file(root() / kDriveD / "mount.json", R"({"durableWrites":true})");
  file(root() / "0000000000000000000000000000000e" / "mount.json", R"({"durableWrites":false})");
  // A string is not the boolean true, so this folder is left out of the list just like the one
  // with false.
  file(root() / "0000000000000000000000000000000f" / "mount.json", R"({"durableWrites":"yes"})");
  // With a journal folder a broken mount.json is never read.
  file(root() / kDriveB / "mount.json", "{");
  std::filesystem::create_directories(root() / "Projects");
  std::filesystem::create_directories(root() / "000000000000000000000000000000a");  // 31 digits
  file(root() / ".DS_Store", "x");

  const std::vector<SavedDriveChanges> drives = store_.inspect(*client_);
  // Drive A is left out because its foreign journal holds nothing waiting. The client's own
  // journal is listed even with 0 pending, and drive D is listed for its durableWrites flag
  // although it has no journal.
  EXPECT_EQ(idsOf(drives), (std::vector<std::string>{kHyphenated, kDriveB, kDriveD}));
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].inspection->pending, 0);
  EXPECT_FALSE(drives[0].needsProtection());
  EXPECT_EQ(drives[1].inspection->pending, 3);
  EXPECT_TRUE(drives[1].needsProtection());
  EXPECT_EQ(drives[1].directory, root() / kDriveB / "write-journal");
  EXPECT_FALSE(drives[2].inspection);
  EXPECT_EQ(drives[2].issue, kCannotFind);
  EXPECT_TRUE(drives[2].needsProtection());

  // The foreign journal made its drive known: once it has gone, the drive shows with an issue.
  std::filesystem::remove_all(root() / kDriveA);
  const std::vector<SavedDriveChanges> later = store_.inspect(*client_);
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(idsOf(later), (std::vector<std::string>{kHyphenated, kDriveA, kDriveB, kDriveD}));
  EXPECT_EQ(later[1].issue, kCannotFind);
}

TEST_F(SavedChangesStoreTest, AJournalThatFailsItsChecksCarriesTheMessageAsItsIssue) {
  // One waiting change is the difference from the foreign journal with none, which inspect leaves
  // out.
  journal(kDriveA, 1, std::string(64, 'f'));  // another account with a waiting change
  journal(kDriveB, 1);
  {
    // The block closes this direct connection before the store opens the same database.
    testing::RawDatabase raw(root() / kDriveB / "write-journal" / JournalDatabase::kFileName);
    raw.exec("UPDATE mutations SET state='failed'");
  }
  std::filesystem::create_directories(root() / kDriveD / "write-journal");
  const std::vector<SavedDriveChanges> drives = store_.inspect(*client_);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].issue, JournalInspector::kForeignJournal);
  EXPECT_EQ(drives[1].issue, JournalInspector::kUnverifiableChanges);
  EXPECT_EQ(drives[2].issue,
            "Cannot inspect saved changes on this computer. Keep the original connection and local "
            "files.");
}

TEST_F(SavedChangesStoreTest, AFolderThatCannotBeReadFailsTheWholeInspection) {
  file(root() / kDriveA, "a plain file named like a drive");
  EXPECT_THROW(store_.inspect(*client_), std::system_error);
  // Removed so that the next failure can come only from the broken mount.json, which is read here
  // because drive B has no journal folder.
  std::filesystem::remove(root() / kDriveA);
  file(root() / kDriveB / "mount.json", "{");
  EXPECT_THROW(store_.inspect(*client_), DecodingError);
}

TEST_F(SavedChangesStoreTest, TheFolderTestFindsTheJournalFolder) {
  EXPECT_KESSA_FAILURE(store_.journalDirectory("Projects"), KessaFailure::kInvalidInput,
                       SavedChangesStore::kInvalidDrive);
  EXPECT_FALSE(store_.journalDirectory(kDriveA));
  file(root() / kDriveA / "notes.txt", "");
  EXPECT_FALSE(store_.journalDirectory(kDriveA));
  file(root() / kDriveB / "mount.json", R"({"durableWrites":true})");
  // The path is returned although no write-journal folder exists yet: the durableWrites flag is
  // enough.
  EXPECT_EQ(store_.journalDirectory(kDriveB), root() / kDriveB / "write-journal");
  journal(kHyphenated, 0);
  EXPECT_EQ(store_.journalDirectory(kHyphenated), root() / kHyphenated / "write-journal");
  // Known now: the folder test answers from the listing alone.
  std::filesystem::remove(root() / kDriveB / "mount.json");
  EXPECT_EQ(store_.journalDirectory(kDriveB), root() / kDriveB / "write-journal");
}

}  // namespace
}  // namespace kessa
