// The import archive on real SQLite files: what it stores, what it refuses to hand back, and
// the checks between accounts.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "KessaCore/transfers/import/ImportArchive.h"
#include "platform/Sha256.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::RawDatabase;

// SHA-256 in hex gives 64 characters, used both as the account's identity and as the name of its
// folder below root().
const std::string kIdentity = Sha256::hex(std::string_view("account one"));
const std::string kOther = Sha256::hex(std::string_view("account two"));

class ImportArchiveTest : public ::testing::Test {
 protected:
  ImportArchiveTest() {
    fs::create_directories(source_);
    testing::writeFile(source_ / "a.txt", "hello", 0644);
  }

  std::unique_ptr<ImportArchive> open(const std::string& identity = kIdentity,
                                      std::int64_t bytes = ImportArchive::kQueueMaximumBytes,
                                      ImportSourceSystem& sources = ImportSourceSystem::real()) {
    // Folder name and identity go together here; a test that needs them to differ makes its
    // archive directly.
    return std::make_unique<ImportArchive>(root() / identity, identity, bytes, sources);
  }
  fs::path root() const { return folder_ / "Imports"; }
  fs::path database(const std::string& identity = kIdentity) const {
    return root() / identity / JournalDatabase::kFileName;
  }

  // A prepared import of source_ with its two nodes saved, the second staged.
  Uuid prepared(ImportArchive& archive) {
    const Uuid id = Uuid::random();
    auto [job, checkpoint] = archive.create(source_, "drive", "/in", kIdentity, id);
    // nodeCount must equal the number of node rows saved below, or restore refuses the import. The
    // five total bytes are the length of "hello" in a.txt.
    checkpoint.nodeCount = 2;
    checkpoint.progress.prepared = true;
    checkpoint.progress.totalBytes = 5;
    checkpoint.progress.totalFiles = 1;
    ImportNode root{.source = source_, .relative = "", .fingerprint = {}, .entry = {}, .offset = 0};
    root.fingerprint.directory = true;
    // An offset of 2 out of 5 bytes makes this a file caught halfway, so a test can tell that the
    // position survives a restore.
    ImportNode file{.source = source_ / "a.txt",
                    .relative = "/a.txt",
                    .fingerprint = {},
                    .entry = {},
                    .offset = 2};
    file.fingerprint.size = 5;
    FileEntry staged;
    staged.drive = "drive";
    staged.path = checkpoint.staging + "/a.txt";
    staged.inode = "7";
    staged.kind = "file";
    staged.head = "v1";
    file.entry = staged;
    // Each node is paired with its ordinal. Ordinals start at 0 with the source's root and must
    // have no gaps.
    archive.save(id, checkpoint, {{0, root}, {1, file}});
    return id;
  }

  testing::TemporaryDirectory folder_;
  // Declared after folder_, because its initialiser uses it.
  const fs::path source_ = folder_ / "Photos";
};

TEST_F(ImportArchiveTest, CreatedImportsComeBackInOrderPausedWithTheirSource) {
  auto archive = open();
  const auto [first, firstCheckpoint] =
      archive->create(source_, "drive", "/", kIdentity, Uuid::random());
  const auto [second, secondCheckpoint] =
      archive->create(source_ / "a.txt", "drive", "/in", kIdentity, Uuid::random());
  EXPECT_EQ(first.state, ImportJob::State::queued);
  EXPECT_EQ(first.name, "Photos");
  EXPECT_TRUE(firstCheckpoint.staging.starts_with("/.varnex-upload-"));
  // The destination is the chosen drive folder joined with the source's last name: "/in" and a.txt
  // give "/in/a.txt".
  EXPECT_EQ(secondCheckpoint.destination, "/in/a.txt");

  const auto saved = archive->restore(kIdentity);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].job.id, first.id);
  EXPECT_EQ(saved[1].checkpoint, secondCheckpoint);
}

TEST_F(ImportArchiveTest, OneWriterPerFolder) {
  auto archive = open();
  // `archive` still holds the folder, so a second one cannot be opened beside it.
  EXPECT_KESSA_FAILURE(open(), KessaFailure::kConflict,
                       "This drive's local journal is already in use.");
  // close() gives the folder up while the object itself lives on; the next open shows that it is
  // free.
  archive->close();
  EXPECT_NO_THROW(open());
}

TEST_F(ImportArchiveTest, RestoreGivesEveryImportInCreationOrder) {
  Uuid ids[3] = {Uuid::random(), Uuid::random(), Uuid::random()};
  {
    auto archive = open();
    archive->create(source_, "drive", "/", kIdentity, ids[0]);
    ids[1] = prepared(*archive);
    auto [job, checkpoint] = archive->create(source_, "drive", "/", kIdentity, ids[2]);
    // The job is stored as uploading, but its checkpoint is then marked cancelled. Restore must
    // report cancelled, so the checkpoint outweighs the stored state.
    job.state = ImportJob::State::uploading;
    archive->update(job);
    checkpoint.progress.cancelled = true;
    archive->save(ids[2], checkpoint, {});
  }
  // The scope above has destroyed the first archive, without which this open would be refused as a
  // second writer.
  auto archive = open();
  const auto saved = archive->restore(kIdentity);
  ASSERT_EQ(saved.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(saved[i].job.id, ids[i]);
  // This import was stored as queued. After reopening nothing is at work on it, so it comes back
  // paused, with a note in the job's error field.
  EXPECT_EQ(saved[0].job.state, ImportJob::State::paused);
  EXPECT_EQ(saved[0].job.error, ImportArchive::kResumeNote);
  EXPECT_EQ(saved[0].source, source_);
  EXPECT_EQ(saved[1].nodes.size(), 2u);
  EXPECT_EQ(saved[1].nodes[1].offset, 2);
  EXPECT_EQ(saved[1].job.progress.totalBytes, 5);
  EXPECT_EQ(saved[2].job.state, ImportJob::State::cancelled);
  // A cancelled import gets no source location, although the folder is still there.
  EXPECT_EQ(saved[2].source, std::nullopt);
  EXPECT_KESSA_FAILURE(archive->restore(kOther), KessaFailure::kConflict,
                       "Reconnect the original account to resume these imports.");
}

TEST_F(ImportArchiveTest, ASourceReplacedSinceTheImportGivesNoLocation) {
  {
    auto archive = open();
    archive->create(source_, "drive", "/", kIdentity, Uuid::random());
  }
  // Moved and not deleted: the old folder keeps its inode, so the new one made at the same path is
  // sure to have a different one.
  fs::rename(source_, folder_ / "Moved");
  fs::create_directories(source_);
  const auto saved = open()->restore(kIdentity);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].job.state, ImportJob::State::paused);
  EXPECT_EQ(saved[0].source, std::nullopt);
}

// The real system, except that the status of `path` cannot be read while `failing`.
class UnreadableSourceSystem : public ImportSourceSystem {
 public:
  explicit UnreadableSourceSystem(fs::path path) : path_(std::move(path)) {}
  struct stat lstat(const fs::path& path) override {
    // Both conditions are needed: the fault hits this one path, and only while switched on, so
    // other files are examined as usual.
    if (failing && path == path_) throw std::system_error(EIO, std::generic_category(), "lstat");
    return ImportSourceSystem::lstat(path);
  }
  bool failing = false;

 private:
  const fs::path path_;
};

// The source's location is examined through the archive's source system, when the import is
// made and when it is restored: a status that cannot be read at either moment gives no location.
TEST_F(ImportArchiveTest, TheSourcesLocationIsExaminedThroughTheSourceSystem) {
  // In the second case the status is readable again at restore, yet there is no location: what was
  // missed when the import was made cannot be made up for later.
  const struct {
    bool failingAtCreate;
    bool failingAtRestore;
    bool located;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const auto& each : cases) {
    SCOPED_TRACE(::testing::Message() << each.failingAtCreate << each.failingAtRestore);
    // Clears the previous case's archive, so exactly one import is restored below.
    fs::remove_all(root());
    UnreadableSourceSystem sources(source_);
    sources.failing = each.failingAtCreate;
    // The archive is a temporary that ends with this statement, which frees the folder for the
    // second open.
    open(kIdentity, ImportArchive::kQueueMaximumBytes, sources)
        ->create(source_, "drive", "/", kIdentity, Uuid::random());
    sources.failing = each.failingAtRestore;
    const auto saved =
        open(kIdentity, ImportArchive::kQueueMaximumBytes, sources)->restore(kIdentity);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].source, each.located ? std::optional<fs::path>(source_) : std::nullopt);
  }
}

TEST_F(ImportArchiveTest, AnyChangedByteRefusesTheWholeRestore) {
  {
    auto archive = open();
    prepared(*archive);
  }
  struct Case {
    const char* name;
    std::string table;
    std::string column;
  };
  const std::vector<Case> cases = {
      {"record", "imports", "record"},           {"checkpoint", "imports", "checkpoint"},
      {"node", "import_nodes", "node"},          {"record digest", "imports", "record_digest"},
      {"node digest", "import_nodes", "digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps an intact copy of the archive folder, put back after each case so that only one value
    // is damaged at a time.
    const fs::path copy = folder_ / "copy";
    fs::remove_all(copy);
    fs::copy(root() / kIdentity, copy);
    std::string original;
    {
      RawDatabase raw(database());
      // There is one import row but two node rows, so the node cases pick the one for a.txt.
      const std::string where = c.table == "imports" ? "" : " WHERE ordinal=1";
      const std::string hex = raw.text("SELECT hex(" + c.column + ") FROM " + c.table + where);
      original = hex;
      std::string flipped = hex;
      // Rounds the middle down to an even position, the start of a byte's two hex digits, and
      // changes the second digit. With 10 digits, 5 becomes 4 and digit 5 changes. A 0 turns into
      // 1 and anything else into 0, so the value does differ.
      const std::size_t at = hex.size() / 2 & ~std::size_t{1};
      flipped[at + 1] = flipped[at + 1] == '0' ? '1' : '0';
      // Digests are stored as text and the other columns as blobs. Writing each back in its own
      // type makes the changed byte the only difference. Changing the low digit also keeps a
      // digest character within ASCII: "5", 35 in hex, becomes "0", 30.
      const bool isBlob = c.column.find("digest") == std::string::npos;
      const std::string value = isBlob ? "X'" + flipped + "'" : "CAST(X'" + flipped + "' AS TEXT)";
      ASSERT_EQ(raw.exec("UPDATE " + c.table + " SET " + c.column + "=" + value + where),
                SQLITE_OK);
    }
    EXPECT_KESSA_FAILURE(open()->restore(kIdentity), KessaFailure::kInternal,
                         ImportArchive::kUnverified);
    fs::remove_all(root() / kIdentity);
    fs::copy(copy, root() / kIdentity);
  }
  {
    RawDatabase raw(database());
    // Upper case spells the same digest value, yet restore refuses it, so the stored text has to
    // match exactly. This also covers the checkpoint's digest, which the cases above leave out.
    ASSERT_EQ(raw.exec("UPDATE imports SET checkpoint_digest=upper(checkpoint_digest)"), SQLITE_OK);
  }
  EXPECT_KESSA_FAILURE(open()->restore(kIdentity), KessaFailure::kInternal,
                       ImportArchive::kUnverified);
}

TEST_F(ImportArchiveTest, NodeRowsMustFollowEachOtherAndFitTheCheckpoint) {
  Uuid id = Uuid::random();
  {
    auto archive = open();
    id = prepared(*archive);
  }
  {
    RawDatabase raw(database());
    // The ordinals become 0 and 3. The row's own content is untouched, so it is the broken
    // sequence that has to be noticed.
    ASSERT_EQ(raw.exec("UPDATE import_nodes SET ordinal=3 WHERE ordinal=1"), SQLITE_OK);
  }
  EXPECT_KESSA_FAILURE(open()->restore(kIdentity), KessaFailure::kInternal,
                       ImportArchive::kUnverified);
  {
    RawDatabase raw(database());
    // Puts the row back; the restore in the next block would fail if this had not mended the
    // archive.
    ASSERT_EQ(raw.exec("UPDATE import_nodes SET ordinal=1 WHERE ordinal=3"), SQLITE_OK);
  }
  {
    auto archive = open();
    ImportNode extra{
        .source = source_, .relative = "/b", .fingerprint = {}, .entry = {}, .offset = 0};
    auto saved = archive->restore(kIdentity);
    // Ordinal 2 follows on correctly, but the checkpoint still says two nodes while three rows now
    // exist. The save accepts this, and the next restore refuses it.
    archive->save(id, saved[0].checkpoint, {{2, extra}});
  }
  EXPECT_KESSA_FAILURE(open()->restore(kIdentity), KessaFailure::kInternal,
                       "Invalid import checkpoint. Saved data has been preserved.");
}

TEST_F(ImportArchiveTest, WritesForUnknownImportsAndUnfinishedRemovalsChangeNothing) {
  auto archive = open();
  const Uuid id = prepared(*archive);
  // An import that was never created. Both update and save must refuse it and not add a row.
  ImportJob stranger;
  stranger.id = Uuid::random();
  EXPECT_KESSA_FAILURE(archive->update(stranger), KessaFailure::kInternal,
                       ImportArchive::kUnverified);
  EXPECT_KESSA_FAILURE(
      archive->save(stranger.id, ImportCheckpoint::begin(source_, "drive", "/"), {}),
      KessaFailure::kInternal, ImportArchive::kUnverified);

  auto [finished, checkpoint] = archive->create(source_, "drive", "/", kIdentity, Uuid::random());
  checkpoint.progress.cancelled = true;
  archive->save(finished.id, checkpoint, {});
  // One of the two is finished and the other is not. The whole call is refused, and the count of 2
  // below shows that the finished one was not removed on the way.
  EXPECT_KESSA_FAILURE(archive->remove({finished.id, id}), KessaFailure::kConflict,
                       "Finish or cancel the import before clearing it.");
  EXPECT_EQ(archive->restore(kIdentity).size(), 2u);
  // An id the archive does not hold is passed over and does not stop the removal of the other.
  archive->remove({Uuid::random(), finished.id});
  const auto left = archive->restore(kIdentity);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].job.id, id);

  // The id is already taken. SQLite's result code 19 is a constraint violation, reported here as a
  // failed transaction.
  EXPECT_KESSA_FAILURE(archive->create(source_, "drive", "/", kIdentity, id),
                       KessaFailure::kInternal,
                       "The local journal could not complete a durable transaction (SQLite 19). "
                       "Pending data has been preserved.");
  EXPECT_KESSA_FAILURE(archive->create(source_, "drive", "/", kOther, Uuid::random()),
                       KessaFailure::kConflict,
                       "Reconnect the original account to resume these imports.");
  archive->close();
  EXPECT_KESSA_FAILURE(archive->restore(kIdentity), KessaFailure::kConflict,
                       "The local journal has been closed.");
}

TEST_F(ImportArchiveTest, OpeningChecksSizeAndIdentity) {
  // One byte below the minimum of 1,048,576; the next block opens with exactly that size.
  EXPECT_KESSA_FAILURE(open(kIdentity, 1048575), KessaFailure::kInvalidInput,
                       "The import archive needs at least 1 MiB.");
  {
    auto small = open(kIdentity, 1048576);
    RawDatabase raw(database());
    EXPECT_EQ(raw.text("SELECT value FROM journal_identity WHERE key='imports'"), "1:" + kIdentity);
  }
  // Built without the helper, because the folder must be one account's and the identity the
  // other's.
  EXPECT_KESSA_FAILURE(
      std::make_unique<ImportArchive>(root() / kIdentity, kOther,
                                      ImportArchive::kQueueMaximumBytes),
      KessaFailure::kConflict,
      "These imports belong to a different connection or archive version. The saved tasks have "
      "been preserved.");
  // The refused opening must not have written its own identity over the stored one.
  RawDatabase raw(database());
  EXPECT_EQ(raw.text("SELECT value FROM journal_identity WHERE key='imports'"), "1:" + kIdentity);
}

TEST_F(ImportArchiveTest, ACappedArchiveRefusesWritesPastItsSize) {
  auto archive = open(kIdentity, 1048576);
  const Uuid id = prepared(*archive);
  auto saved = archive->restore(kIdentity)[0];
  ImportNode big = saved.nodes[1];
  // Three nodes with a path of 400,001 bytes each come to about 1.2 million bytes, more than the
  // whole cap of 1,048,576.
  big.relative = "/" + std::string(400000, 'n');
  std::vector<std::pair<std::int64_t, ImportNode>> many;
  for (int i = 1; i <= 3; ++i) many.emplace_back(i, big);
  EXPECT_KESSA_FAILURE(archive->save(id, saved.checkpoint, many), KessaFailure::kNoSpace,
                       "The disk is full. This write was not acknowledged.");
  // The save included a replacement for row 1. Finding the old nodes unchanged shows that the
  // failed save was undone as a whole.
  EXPECT_EQ(archive->restore(kIdentity)[0].nodes, saved.nodes);
}

TEST_F(ImportArchiveTest, OtherAccountsMustHaveNoUnfinishedImports) {
  // No archive has been opened yet, so root() does not exist; that counts as having no imports.
  EXPECT_NO_THROW(ImportArchive::requireNoOtherPendingImports(root(), kIdentity));
  {
    auto mine = open();
    prepared(*mine);
  }
  // The unfinished import belongs to the identity that is asking, so it is no obstacle; the next
  // check asks for the other account and is refused.
  EXPECT_NO_THROW(ImportArchive::requireNoOtherPendingImports(root(), kIdentity));
  EXPECT_KESSA_FAILURE(
      ImportArchive::requireNoOtherPendingImports(root(), kOther), KessaFailure::kConflict,
      "Saved imports belong to an earlier connection. Reconnect that connection to finish or "
      "cancel them before changing accounts. The saved tasks have been kept on this computer.");

  testing::writeFile(root() / "short-name", "", 0600);
  // This name has the 64 hex digits of an identity but is a plain file, with no archive inside.
  // The check fails even for the account that passed before, because an entry it cannot inspect
  // might stand for saved work.
  testing::writeFile(root() / std::string(64, 'f'), "", 0600);
  EXPECT_KESSA_FAILURE(
      ImportArchive::requireNoOtherPendingImports(root(), kIdentity), KessaFailure::kInvalidData,
      "Cannot inspect saved changes on this computer. Keep the original connection "
      "and local files.");
}

}  // namespace
}  // namespace kessa
