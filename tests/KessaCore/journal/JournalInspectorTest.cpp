/*
 * Exercises JournalInspector against SQLite journals built in temporary directories. The usual
 * path is to open a journal through MutationJournal, queue commands, bend the stored rows with raw
 * SQL, then call the inspector and compare either its result or the failure's status and message
 * joined into one string. Raw edits are needed because they produce states that queuing commands
 * alone does not, such as a negative attempt count. The later tests copy a journal while a child
 * process writes to it, and make chosen syncs fail to see that no partial copy stays behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/journal/MutationJournal.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DependencyJournal.h"
#include "tests/support/Failures.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using C = JournalCommand;

// The account the journals here are created under. Tests reach the foreign-journal refusal by
// passing a different value, "00" or one ending in "bb", to the inspector.
constexpr const char* kIdentity =
    "00000000000000000000000000000000000000000000000000000000000000aa";
constexpr const char* kDrive = "drive-1";

// Each case changes one thing in a fresh journal, so the outcome can be put down to that change.
// Wrong identity data gives 409, while a schema 2 journal lacking one of its fs tables gives 422.
TEST(JournalInspectorTest, TheIdentityCheckNamesTheSchemaOrRefusesWithItsStatus) {
  struct Case {
    const char* name;
    const char* change;  // applied to a fresh schema "1" journal
    const char* identity;
    std::string ending;  // "schema N" or the failure
  };
  const std::string foreign = "409 " + std::string(JournalInspector::kForeignJournal);
  const std::string incomplete = "422 " + std::string(JournalInspector::kIncompleteFileSystem);
  const Case cases[] = {
      {"schema 1", "", kIdentity, "schema 1"},
      {"schema 2",
       "UPDATE journal_identity SET value='2' WHERE key='schema';"
       "CREATE TABLE fs_nodes(x);CREATE TABLE fs_links(x);CREATE TABLE fs_state(x);",
       kIdentity, "schema 2"},
      {"schema 2 without fs_state",
       "UPDATE journal_identity SET value='2' WHERE key='schema';"
       "CREATE TABLE fs_nodes(x);CREATE TABLE fs_links(x);",
       kIdentity, incomplete},
      {"another format", "UPDATE journal_identity SET value='3' WHERE key='schema'", kIdentity,
       foreign},
      {"another account", "", "00", foreign},
      {"no drive row", "DELETE FROM journal_identity WHERE key='drive'", kIdentity, foreign},
      {"a drive that is no text", "UPDATE journal_identity SET value=x'41' WHERE key='drive'",
       kIdentity, foreign},
  };
  // Every case gets its own directory, as the SQL of one case would otherwise still be in force
  // for the next.
  for (const Case& c : cases) {
    testing::TemporaryDirectory root;
    // The returned writer is not kept, so it is destroyed at the end of this statement, before the
    // raw connection edits the file.
    MutationJournal::openWriter(root / "j", kIdentity, kDrive, MutationJournal::kDriveQuotas);
    {
      // The inner scope closes the raw connection before the reader opens the same database.
      testing::RawDatabase raw(root / "j" / JournalDatabase::kFileName);
      ASSERT_EQ(raw.exec(c.change), SQLITE_OK) << c.name;
    }
    auto database = JournalDatabase::openReader(root / "j");
    std::string ending;
    try {
      // validateIdentity returns the schema as text. If it throws, the assignment does not happen
      // and the handler fills in the ending, so success and failure compare as one string.
      ending = "schema " + JournalInspector::validateIdentity(*database, c.identity, kDrive);
    } catch (const KessaFailure& failure) {
      ending = std::to_string(failure.status()) + " " + failure.message();
    }
    EXPECT_EQ(ending, c.ending) << c.name;
  }
  // A database without the identity table fails as the database does.
  testing::TemporaryDirectory root;
  auto database = JournalDatabase::openWriter(root / "j");
  database->query("DROP TABLE journal_identity");
  const auto failure =
      testing::failureOf([&] { JournalInspector::validateIdentity(*database, kIdentity, kDrive); });
  // An assertion rather than an expectation, because the next line dereferences the result.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), KessaFailure::kInternal);
}

// Checks which head versions are collected from the node records, and that a record which cannot
// be verified fails the whole call instead of being skipped.
TEST(JournalInspectorTest, ReferencedVersionsAreTheHeadsTheTreeRestsOn) {
  // Builds the JSON of a file entry in which only the drive and the head vary. A head of nullopt
  // stands for a file with no version to depend on.
  const auto entry = [](const char* drive, std::optional<std::string> head) {
    FileEntry file;
    file.drive = drive;
    file.path = "/a";
    file.inode = "i";
    file.kind = "file";
    file.head = std::move(head);
    return file.toJson();
  };
  const std::string unverifiable =
      "422 " + std::string(JournalInspector::kUnverifiableDependencies);
  struct Case {
    const char* name;
    std::vector<Json> nodes;
    const char* change;
    std::string expected;  // the versions joined by "," or the failure
  };
  // X'7B7D' is the blob form of {}, so that record is well formed and it is the stored digest '00'
  // that does not match it.
  const Case cases[] = {
      {"no nodes", {}, "", ""},
      {"a base and a copy source",
       {Json{{"base", entry(kDrive, "v1")}, {"copySource", entry(kDrive, "v2")}}},
       "",
       "v1,v2"},
      {"the same head twice",
       {Json{{"base", entry(kDrive, "v1")}, {"copySource", entry(kDrive, "v1")}}},
       "",
       "v1"},
      {"neither key, or no head",
       {Json{{"other", 1}}, Json{{"base", entry(kDrive, std::nullopt)}}},
       "",
       ""},
      {"an entry of another drive", {Json{{"base", entry("drive-2", "v1")}}}, "", unverifiable},
      {"a digest that differs", {}, "INSERT INTO fs_nodes VALUES(X'7B7D','00')", unverifiable},
      {"a record that is no blob", {}, "INSERT INTO fs_nodes VALUES('{}','00')", unverifiable},
      {"schema 1",
       {},
       "UPDATE journal_identity SET value='1' WHERE key='schema'",
       "409 " + std::string(JournalInspector::kOlderSchema)},
  };
  for (const Case& c : cases) {
    testing::TemporaryDirectory root;
    const testing::DependencyJournal journal(root / "j", kIdentity, kDrive);
    // The nodes go in before the case's SQL, so the SQL acts on a complete journal, for example
    // when it turns the schema back to 1.
    journal.setNodes(c.nodes);
    ASSERT_EQ(journal.exec(c.change), SQLITE_OK) << c.name;
    std::string outcome;
    try {
      for (const std::string& version :
           JournalInspector::referencedVersions(root / "j", kIdentity, kDrive)) {
        // Joins with a comma except before the first version: "" becomes "v1", then "v1,v2". A
        // head referenced twice must come out once, as plain "v1".
        outcome += (outcome.empty() ? "" : ",") + version;
      }
    } catch (const KessaFailure& failure) {
      outcome = std::to_string(failure.status()) + " " + failure.message();
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

// A real journal of kIdentity and kDrive in root/"j", with `waiting` creates queued after
// `committed` saves of `payload` bytes each that are then marked committed.
std::filesystem::path queuedJournal(const std::filesystem::path& root, int waiting,
                                    int committed = 0, std::size_t payload = 0) {
  // This writer is still open when the raw connection below updates the table, and both are closed
  // on return, so callers get a folder nobody holds open.
  const auto journal =
      MutationJournal::openWriter(root / "j", kIdentity, kDrive, MutationJournal::kDriveQuotas);
  // The saves must be queued first: the update below picks them by seq <= committed, which relies
  // on seq counting up from 1 in queue order.
  for (int index = 0; index < committed; ++index) {
    journal->enqueue(C::Write{"/saved", JournalVersion::remote("v1"), 0, std::nullopt},
                     Bytes(payload, 'p'));
  }
  for (int index = 0; index < waiting; ++index) {
    journal->enqueue(C::Create{"/f" + std::to_string(index), false, std::nullopt}, {});
  }
  testing::RawDatabase raw(root / "j" / JournalDatabase::kFileName);
  raw.exec("UPDATE mutations SET state='committed' WHERE seq<=" + std::to_string(committed));
  return root / "j";
}

// Turns a call into a comparable string: "ok", or the status and message of a KessaFailure. Other
// exceptions pass through and fail the test.
std::string outcomeOf(const std::function<void()>& run) {
  try {
    run();
    return "ok";
  } catch (const KessaFailure& failure) {
    return std::to_string(failure.status()) + " " + failure.message();
  }
}

TEST(JournalInspectorTest, AnInspectionCountsWhatWaitsAndListsTheOldestFifty) {
  testing::TemporaryDirectory root;
  // Seq 1 and 2 are the committed saves, so the waiting creates start at seq 3 with /f0 and end at
  // seq 53 with /f50.
  const auto folder = queuedJournal(root.path(), 51, 2, 1000);
  {
    testing::RawDatabase raw(folder / JournalDatabase::kFileName);
    // Seq 4 is /f1, the second waiting change, which is why the blocked entry is looked for at
    // index 1 below.
    ASSERT_EQ(raw.exec("UPDATE mutations SET state='blocked',error=412,retry_at=5 WHERE seq=4"),
              SQLITE_OK);
  }
  const JournalInspection inspection = JournalInspector::inspect(folder, kIdentity, kDrive);
  // The blocked change still counts as pending: 51 creates wait, one of them blocked.
  EXPECT_EQ(inspection.pending, 51);
  EXPECT_EQ(inspection.blocked, 1);
  // Two saves of 1000 bytes each. Payloads of committed changes are counted too, since the waiting
  // creates carry none.
  EXPECT_EQ(inspection.payloadBytes, 2000);
  EXPECT_TRUE(inspection.needsAttention());
  EXPECT_FALSE(inspection.namespaceGeneration);
  // The list stops at 50 while the pending count does not, so /f50 is counted but not listed. It
  // is an assertion because the lines below index into the list.
  ASSERT_EQ(inspection.changes.size(), 50u);
  EXPECT_EQ(inspection.changes.front().path, "/f0");
  EXPECT_EQ(inspection.changes.back().path, "/f49");
  EXPECT_EQ(inspection.changes.front().operation, "Create");
  const JournalInspection::Change& blocked = inspection.changes[1];
  EXPECT_TRUE(blocked.blocked);
  EXPECT_EQ(blocked.errorCode, 412);
  EXPECT_EQ(blocked.retryAt, 5.0);
  EXPECT_FALSE(inspection.changes.front().errorCode);

  // The JSON form: upper-case ids, no key for an absent error or generation; it reads back.
  const Json written = json::parse(JsonWriter::write(inspection.toJson()));
  EXPECT_FALSE(written.contains("namespaceGeneration"));
  EXPECT_FALSE(written["changes"][0].contains("errorCode"));
  EXPECT_EQ(written["changes"][1]["errorCode"], 412);
  const std::string id = written["changes"][0]["id"].get<std::string>();
  EXPECT_EQ(id, inspection.changes.front().id.text());
  // Finding none of the lower-case hex digits shows that the id is written in upper case.
  EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(JournalInspection::fromJson(written), inspection);
}

// Queues one command of each listed kind and compares label and path by position, which works
// because changes are listed in the order they were queued. Metadata and SetModified share a
// label.
TEST(JournalInspectorTest, EachCommandKindHasItsLabel) {
  testing::TemporaryDirectory root;
  const auto version = JournalVersion::remote("v1");
  const std::pair<C, const char*> cases[] = {
      {C::Create{"/a", false, std::nullopt}, "Create"},
      {C::Clone{"/b", "inode", "v1"}, "Copy saved version"},
      {C::Write{"/c", version, 0, std::nullopt}, "Save"},
      {C::Truncate{"/c", version, 0, std::nullopt}, "Resize"},
      {C::Rename{"/c", version, "/d", std::nullopt}, "Move or rename"},
      {C::Delete{"/d", version}, "Delete"},
      {C::Metadata{"/e", version, 0644, std::nullopt}, "Update details"},
      {C::SetModified{"/e", version, 5}, "Update details"},
      {C::Restore{"/e", version, "v0"}, "Restore"},
  };
  {
    // The writer lives only in this block, so the journal is closed before it is inspected.
    const auto journal =
        MutationJournal::openWriter(root / "j", kIdentity, kDrive, MutationJournal::kDriveQuotas);
    for (const auto& [command, label] : cases) journal->enqueue(command, {});
  }
  const JournalInspection inspection = JournalInspector::inspect(root / "j", kIdentity, kDrive);
  ASSERT_EQ(inspection.changes.size(), std::size(cases));
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    EXPECT_EQ(inspection.changes[index].operation, cases[index].second) << index;
    EXPECT_EQ(inspection.changes[index].path, cases[index].first.path()) << index;
  }
}

TEST(JournalInspectorTest, ADamagedJournalFailsWithItsMessage) {
  const std::string unverifiable = "422 " + std::string(JournalInspector::kUnverifiableChanges);
  const std::string unreadable = "422 " + std::string(JournalInspector::kUnreadableChange);
  const std::string directory = "422 " + std::string(JournalInspector::kUnverifiableDirectory);
  // Prefix for cases that need a valid schema 2 layout. It leaves fs_state empty, and each case
  // appends its own rows: exactly one non-negative generation is accepted, while two rows or -1
  // are refused.
  const std::string schema2 =
      "UPDATE journal_identity SET value='2' WHERE key='schema';"
      "CREATE TABLE fs_nodes(x);CREATE TABLE fs_links(x);CREATE TABLE fs_state(generation);";
  // The cases fall into three groups: row values that cannot be verified, commands or ids that
  // cannot be read, and damaged identity or directory tables. 262145 is 256 * 1024 + 1, one byte
  // over the limit, and x'31' holds the character 1 but as a blob, which is refused where text is
  // required.
  const struct {
    const char* name;
    std::string change;
    std::string outcome;
  } cases[] = {
      {"a failed state", "UPDATE mutations SET state='failed' WHERE seq=1", unverifiable},
      {"attempts -1", "UPDATE mutations SET attempts=-1 WHERE seq=1", unverifiable},
      {"a negative retry time", "UPDATE mutations SET retry_at=-1 WHERE seq=1", unverifiable},
      {"a 262,145-byte command", "UPDATE mutations SET command=zeroblob(262145) WHERE seq=1",
       unreadable},
      {"a command that is no JSON", "UPDATE mutations SET command=x'7b' WHERE seq=1", unreadable},
      {"an id that is no UUID", "UPDATE mutations SET id='x' WHERE seq=1", unreadable},
      {"a blob schema", "UPDATE journal_identity SET value=x'31' WHERE key='schema'",
       "409 " + std::string(JournalInspector::kForeignJournal)},
      {"schema 2 without fs_links",
       "UPDATE journal_identity SET value='2' WHERE key='schema';"
       "CREATE TABLE fs_nodes(x);CREATE TABLE fs_state(generation);",
       "422 " + std::string(JournalInspector::kIncompleteFileSystem)},
      {"two fs_state rows", schema2 + "INSERT INTO fs_state VALUES(1),(2);", directory},
      {"a negative generation", schema2 + "INSERT INTO fs_state VALUES(-1);", directory},
      {"schema 2 with one generation", schema2 + "INSERT INTO fs_state VALUES(7);", "ok"},
  };
  for (const auto& c : cases) {
    testing::TemporaryDirectory root;
    // Two waiting creates and nothing committed, so the seq=1 that the cases damage is a change
    // the inspection has to list.
    const auto folder = queuedJournal(root.path(), 2);
    {
      testing::RawDatabase raw(folder / JournalDatabase::kFileName);
      ASSERT_EQ(raw.exec(c.change), SQLITE_OK) << c.name;
    }
    // The inspection itself is dropped; only whether it throws, and with what, matters here.
    EXPECT_EQ(outcomeOf([&] { JournalInspector::inspect(folder, kIdentity, kDrive); }), c.outcome)
        << c.name;
  }
  // Over the limit but committed, a long command is never listed and so never read.
  testing::TemporaryDirectory root;
  // Seq 1 is the committed save and seq 2 the waiting create, so the oversized command lands on
  // the row that is not listed and one change stays pending.
  const auto folder = queuedJournal(root.path(), 1, 1);
  testing::RawDatabase raw(folder / JournalDatabase::kFileName);
  ASSERT_EQ(raw.exec("UPDATE mutations SET command=zeroblob(262145) WHERE seq=1"), SQLITE_OK);
  EXPECT_EQ(JournalInspector::inspect(folder, kIdentity, kDrive).pending, 1);
}

// For a foreign account the result depends on the queue: waiting changes raise the 409, so they
// are not passed over silently, and an empty queue gives no inspection at all. The owner gets an
// inspection in both states.
TEST(JournalInspectorTest, AnotherAccountsJournalIsHiddenOnlyWhileNothingWaits) {
  constexpr const char* kOther = "00000000000000000000000000000000000000000000000000000000000000bb";
  testing::TemporaryDirectory root;
  const auto folder = queuedJournal(root.path(), 3);
  EXPECT_EQ(JournalInspector::inspectForAccount(folder, kIdentity, kDrive)->pending, 3);
  EXPECT_EQ(outcomeOf([&] { JournalInspector::inspectForAccount(folder, kOther, kDrive); }),
            "409 " + std::string(JournalInspector::kForeignJournal));
  {
    testing::RawDatabase raw(folder / JournalDatabase::kFileName);
    // No WHERE clause: all three changes become committed, leaving nothing waiting.
    ASSERT_EQ(raw.exec("UPDATE mutations SET state='committed'"), SQLITE_OK);
  }
  EXPECT_FALSE(JournalInspector::inspectForAccount(folder, kOther, kDrive));
  EXPECT_EQ(JournalInspector::inspectForAccount(folder, kIdentity, kDrive)->pending, 0);
}

// Names directly inside the folder, as a set because directory iteration has no defined order. An
// unexpected extra file makes the comparison fail.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat facts {};
  // gtest's ASSERT macros need a function returning void, so this is an expectation. The zeroed
  // struct makes a failed stat return mode 0 instead of garbage.
  EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so
  // a folder compares as 0700.
  return facts.st_mode & 07777;
}

TEST(JournalInspectorTest, ARecoveryCopyIsMadeWhileTheJournalIsWritten) {
  testing::TemporaryDirectory root;
  // Twenty waiting creates, plus five committed saves of 100 bytes that account for the 500
  // payload bytes expected in the copy.
  const auto folder = queuedJournal(root.path(), 20, 5, 100);
  testing::PipeSignal writing;
  testing::ChildProcess writer([&] {
    const auto journal =
        MutationJournal::openWriter(folder, kIdentity, kDrive, MutationJournal::kDriveQuotas);
    // Runs until the parent kills it, so writes can keep arriving for as long as the copy takes.
    for (int index = 0;; ++index) {
      journal->enqueue(C::Create{"/w" + std::to_string(index), false, std::nullopt}, {});
      // Signals only after the first create is queued. The parent may then rely on at least 20 + 1
      // = 21 pending changes.
      if (index == 0) writing.notify();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Not reached, as the loop has no exit; it gives the lambda an int result.
    return 0;
  });
  ASSERT_TRUE(writing.wait()) << "the writer never wrote";
  const auto copy = root / "copy";
  JournalInspector::saveRecoveryCopy(folder, copy, kIdentity, kDrive);
  // Killed only after the copy has returned, so the writer was not stopped early to make copying
  // easier. Its loop does not end by itself, so the wait needs the kill first.
  writer.kill(SIGKILL);
  writer.wait();

  // Exactly these names: a leftover SQLite -wal or -shm file would mean that the copied database
  // is not complete in one file.
  EXPECT_EQ(namesIn(copy), (std::set<std::string>{"journal.sqlite", "changes.json", "README.txt"}));
  EXPECT_EQ(modeOf(copy), 0700u);
  for (const char* name : {"journal.sqlite", "changes.json", "README.txt"}) {
    EXPECT_EQ(modeOf(copy / name), 0600u) << name;
  }
  const JournalInspection inspected = JournalInspector::inspect(copy, kIdentity, kDrive);
  // A lower bound, because how many more creates the child queued before the copy was taken
  // depends on timing.
  EXPECT_GE(inspected.pending, 21);
  EXPECT_EQ(inspected.payloadBytes, 500);
  // changes.json must describe the copied database and not the live one, which may have moved on
  // since.
  EXPECT_EQ(JournalInspection::fromJson(json::parse(testing::readFile(copy / "changes.json"))),
            inspected);
  EXPECT_FALSE(
      json::parse(testing::readFile(copy / "changes.json")).contains("namespaceGeneration"));
  EXPECT_EQ(testing::readFile(copy / "README.txt"),
            "Varnex Kessa recovery copy\n\nThis folder preserves locally saved changes and the "
            "original version dependencies.\nIt contains no login token. It does not include "
            "unchanged bytes stored only in the cloud.\nKeep the entire folder. Reconnect the "
            "original account and drive to resume the original queue.\nThis copy is for "
            "recovery; do not replace the live journal while the drive is mounted.\nCreating "
            "this copy did not upload, delete, or clear your original changes.");
  // Reading the copy left no sidecar behind either.
  EXPECT_EQ(namesIn(copy).size(), 3u);
}

// Covers three ways to fail: a target that exists, a foreign account, and a sync error partway. An
// existing folder keeps its contents, and a folder the call would have created is absent
// afterwards.
TEST(JournalInspectorTest, AFailedRecoveryCopyLeavesNoFolderAndTouchesNoneThatExists) {
  testing::TemporaryDirectory root;
  const auto folder = queuedJournal(root.path(), 1);
  const auto existing = root / "existing";
  std::filesystem::create_directory(existing);
  testing::writeFile(existing / "mine.txt", "keep");
  EXPECT_EQ(
      outcomeOf([&] { JournalInspector::saveRecoveryCopy(folder, existing, kIdentity, kDrive); }),
      "409 " + std::string(JournalInspector::kChooseNewFolder));
  EXPECT_EQ(namesIn(existing), (std::set<std::string>{"mine.txt"}));

  EXPECT_EQ(outcomeOf([&] {
              JournalInspector::saveRecoveryCopy(folder, root / "foreign", "00", kDrive);
            }),
            "409 " + std::string(JournalInspector::kForeignJournal));
  EXPECT_FALSE(std::filesystem::exists(root / "foreign"));

  // Every file call of the copy goes through the file system given, its journal's too: the
  // syncs are the journal's, the two files' and the folder's.
  const std::pair<int, std::string> syncs[] = {
      {1, "507 Could not synchronize the recovery copy."},
      {2, "507 " + std::string(JournalInspector::kCannotSyncCopy)},
      {4, "507 " + std::string(JournalInspector::kCannotSyncFolder)},
  };
  // The number picks which sync fails: 1 is the journal's, 2 the first of the two files and 4 the
  // folder's, which comes after both files.
  for (const auto& [nth, outcome] : syncs) {
    // A new instance for each round, so that the count of syncs starts again and nth means the
    // same in every case.
    testing::FaultInjectingFileSystem files(FileSystem::real());
    files.arm(testing::FaultInjectingFileSystem::Call::sync, nth);
    EXPECT_EQ(outcomeOf([&] {
                JournalInspector::saveRecoveryCopy(folder, root / "copy", kIdentity, kDrive, files);
              }),
              outcome);
    // The next round uses the same path, so a folder left behind would also turn its outcome into
    // the 409 for an existing folder.
    EXPECT_FALSE(std::filesystem::exists(root / "copy")) << nth;
  }
}

}  // namespace
}  // namespace kessa
