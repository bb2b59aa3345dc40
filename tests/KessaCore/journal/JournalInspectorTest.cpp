#include <gtest/gtest.h>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/MutationJournal.h"
#include "tests/support/DependencyJournal.h"
#include "tests/support/Failures.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

constexpr const char* kIdentity =
    "00000000000000000000000000000000000000000000000000000000000000aa";
constexpr const char* kDrive = "drive-1";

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
  for (const Case& c : cases) {
    testing::TemporaryDirectory root;
    MutationJournal::openWriter(root / "j", kIdentity, kDrive, MutationJournal::kDriveQuotas);
    {
      testing::RawDatabase raw(root / "j" / JournalDatabase::kFileName);
      ASSERT_EQ(raw.exec(c.change), SQLITE_OK) << c.name;
    }
    auto database = JournalDatabase::openReader(root / "j");
    std::string ending;
    try {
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
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), KessaFailure::kInternal);
}

TEST(JournalInspectorTest, ReferencedVersionsAreTheHeadsTheTreeRestsOn) {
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
    journal.setNodes(c.nodes);
    ASSERT_EQ(journal.exec(c.change), SQLITE_OK) << c.name;
    std::string outcome;
    try {
      for (const std::string& version :
           JournalInspector::referencedVersions(root / "j", kIdentity, kDrive)) {
        outcome += (outcome.empty() ? "" : ",") + version;
      }
    } catch (const KessaFailure& failure) {
      outcome = std::to_string(failure.status()) + " " + failure.message();
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kessa
