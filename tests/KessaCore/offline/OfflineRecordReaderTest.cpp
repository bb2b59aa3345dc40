/*
 * Checks how the offline store lists its copies from real files in a temporary support folder. The
 * tests write revisions through the fixture's writer, alter a pointer, marker or record file by
 * hand, then list again through the store or through OfflineRecordReader directly. Store, writer
 * and metadata cache work on the same folder, so each step sees what the steps before it left on
 * disk. Expected failures are compared as text from outcomeOf, which pins both the kind of failure
 * and its message.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/offline/OfflineRecordReader.h"
#include "platform/FileFacts.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"
#include "tests/support/Files.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::errnoText;
using testing::fileEntry;
using testing::folderEntry;
using testing::kIdentity;
using testing::kRoot;
using testing::kUnverifiable;
using testing::OfflineStoreFixture;
using testing::OfflineStoreWriter;
using testing::outcomeOf;

// This is the form outcomeOf gives a KessaFailure, status, space and message, so a change of
// wording fails the test as well.
const std::string kForbidden = "403 The cache location is not a regular folder.";

TEST(OfflineRecordReaderTest, AnIdentityWithoutFolderListsNothingAndCreatesNothing) {
  OfflineStoreFixture fixture;
  EXPECT_TRUE(fixture.store.copies(kIdentity).empty());
  EXPECT_TRUE(fixture.store.records(kIdentity).empty());
  // Checked after both listings, so a folder created by either of them would show here.
  EXPECT_FALSE(fs::exists(fixture.support / "OfflineFiles"));
}

TEST(OfflineRecordReaderTest, ListsCopyFoldersOnlyAndEveryCopyWithItsPreviousBytes) {
  OfflineStoreFixture fixture;
  const FileEntry a = fileEntry("/a.txt", "ia", "h1", 10);
  fixture.writer.keepFile(a, OfflineStoreWriter::pattern(10), 1);
  const fs::path identityFolder = fixture.store.identityFolder(kIdentity);
  // Names that are not copy folders, and a copy folder whose first download never committed.
  fs::create_directory(identityFolder / std::string(64, 'A'));
  // The 64 capitals above have the right length but the wrong case, while these 63 letters have
  // the right case and are one short. The 64 'c' below is well formed and has no committed
  // revision, so it has to be skipped without failing the listing.
  fs::create_directory(identityFolder / std::string(63, 'a'));
  fs::create_directory(identityFolder / std::string(64, 'c'));

  const auto copies = fixture.store.copies(kIdentity);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].entry, a);
  // A copy without an earlier revision reports a present zero, not an absent value. The assertion
  // also guards the dereference below.
  ASSERT_TRUE(copies[0].previousBytes.has_value());
  EXPECT_EQ(*copies[0].previousBytes, 0);
  EXPECT_EQ(copies[0].diskBytes(), copies[0].retainedBytes());
  EXPECT_EQ(fixture.store.records(kIdentity).size(), 1u);

  // A kept file saved again at a new version keeps its previous revision.
  const FileEntry a2 = fileEntry("/a.txt", "ia", "h2", 25);
  fixture.writer.keepFile(a2, OfflineStoreWriter::pattern(25, 1), 2);
  const auto updated = fixture.store.copies(kIdentity);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].entry, a2);
  EXPECT_EQ(updated[0].previousBytes, 10);
  // The total on disk adds both revisions: 25 bytes for the current one and 10 for the previous
  // one.
  EXPECT_EQ(updated[0].diskBytes(), 35);

  // A 64-digit name that is a plain file fails the whole listing.
  testing::writeFile(identityFolder / std::string(64, 'd'), "");
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), kForbidden);
}

TEST(OfflineRecordReaderTest, APointerToAMissingOrMisnamedRevisionFailsTheListing) {
  OfflineStoreFixture fixture;
  const auto written =
      fixture.writer.keepFile(fileEntry("/a", "ia", "h", 3), OfflineStoreWriter::pattern(3), 1);
  const fs::path ready = written.copyFolder / "ready.json";
  // Revision folders are named "copy-" followed by an id. Cutting those five characters leaves the
  // bare id, which is the form the pointer stores.
  const std::string revision = written.revisionFolder.filename().string().substr(5);

  // The id is well formed and the checksum is the real one, so the missing folder alone causes the
  // failure, and it surfaces as the system's ENOENT.
  PrivateFiles().writeJson(
      OfflinePointer{"5E0B7B4C-0000-4000-8000-000000000000", written.recordChecksum}, ready,
      PrivateFiles::Durability::durable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), errnoText(ENOENT));

  // No folder has this name either, yet the outcome is the unverifiable copy and not ENOENT: a
  // malformed id is reported differently from a missing revision.
  PrivateFiles().writeJson(OfflinePointer{"not-a-uuid", written.recordChecksum}, ready,
                           PrivateFiles::Durability::durable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), kUnverifiable);

  // The revision named here exists, but the pointer lacks its checksum, so it fails at decoding.
  PrivateFiles().writeJson(Json{{"revision", revision}}, ready, PrivateFiles::Durability::durable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), "decoding");
}

TEST(OfflineRecordReaderTest, RetainedRevisionsAreOnlyUuidFoldersMarkedRetained) {
  OfflineStoreFixture fixture;
  const FileEntry v1 = fileEntry("/a", "ia", "h1", 4);
  const auto first = fixture.writer.keepFile(v1, OfflineStoreWriter::pattern(4), 1);
  const auto second =
      fixture.writer.keepFile(fileEntry("/a", "ia", "h2", 6), OfflineStoreWriter::pattern(6), 2);
  // Folders that look like revisions but are not retained ones.
  fs::copy(first.revisionFolder, second.copyFolder / "copy-not-a-uuid",
           fs::copy_options::recursive);
  // The third keep turns the second revision into a previous one. It has an id for a name and a
  // full record, so once its marker is removed below, the missing marker is what rules it out.
  const auto unmarked =
      fixture.writer.keepFile(fileEntry("/a", "ia", "h3", 8), OfflineStoreWriter::pattern(8), 3);
  fs::remove(second.revisionFolder / "retained.json");

  const OfflineRecordReader reader(*fixture.store.metadata());
  const auto retained = reader.retainedRevisions(unmarked.copyFolder, unmarked.revisionFolder);
  // Of the three candidates, the duplicate drops out by its name and the second revision by its
  // missing marker, which leaves the first.
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(retained[0].folder, first.revisionFolder);
  EXPECT_EQ(retained[0].record->copy.entry, v1);

  // A retained revision whose marker names another checksum fails every copies listing.
  PrivateFiles().writeJson(Json(std::string(64, '0')), first.revisionFolder / "retained.json",
                           PrivateFiles::Durability::durable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), kUnverifiable);
  // The marker must be a JSON string. A number fails at decoding, while the well-formed but wrong
  // checksum above gets as far as the comparison.
  PrivateFiles().writeJson(Json(42), first.revisionFolder / "retained.json",
                           PrivateFiles::Durability::durable);
  EXPECT_EQ(outcomeOf([&] { fixture.store.copies(kIdentity); }), "decoding");
}

TEST(OfflineRecordReaderTest, AnUnchangedRecordComesFromTheCacheAndAReplacedOneIsVerifiedAgain) {
  OfflineStoreFixture fixture;
  const FileEntry kept = fileEntry("/a", "ia", "h1", 4);
  const auto written = fixture.writer.keepFile(kept, OfflineStoreWriter::pattern(4), 1);
  const fs::path file = written.revisionFolder / "record.json";
  // The stamp is taken anew from lstat on each call, so after the file is replaced below the same
  // lambda yields the new file's stamp.
  const auto stampOf = [&] {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0);
    return OfflineRecordReader::stamp(written.recordChecksum, FileFacts::fromStat(status));
  };

  // While the file's stamp holds, the cached record is answered without reading the file.
  auto planted = std::make_shared<OfflineRecord>(OfflineRecord{.copy = {.entry = kept}});
  // No content has this text as its digest, so finding it in the listing proves that the answer
  // came from the cache and not from record.json.
  planted->copy.checksum = "planted";
  fixture.store.metadata()->put(file.string(), stampOf(), planted, 1);
  EXPECT_EQ(fixture.store.copies(kIdentity).at(0).checksum, "planted");

  // A byte-identical file put in its place has a new inode, so it is read and verified again.
  const fs::path replacement = written.revisionFolder / "replacement";
  // The copy is made while the old file still exists, so the two cannot share an inode number.
  // Deleting first and writing again could reuse the number and leave the stamp's change to the
  // timestamps. Staying in the same folder also lets the rename replace the file in one step.
  fs::copy_file(file, replacement);
  fs::rename(replacement, file);
  const std::string stored = fixture.store.copies(kIdentity).at(0).checksum;
  EXPECT_EQ(stored, Sha256::hex(OfflineStoreWriter::pattern(4)));
  // The listing has put the verified record back under the new stamp, so the next listing can be
  // answered from the cache again.
  ASSERT_NE(fixture.store.metadata()->get(file.string(), stampOf()), nullptr);
}

TEST(OfflineRecordReaderTest, StampsDifferAfterATouch) {
  OfflineStoreFixture fixture;
  const auto written =
      fixture.writer.keepFile(fileEntry("/a", "ia", "h1", 4), OfflineStoreWriter::pattern(4), 1);
  const fs::path file = written.revisionFolder / "record.json";
  struct stat before {};
  ASSERT_EQ(::lstat(file.c_str(), &before), 0);
  // UTIME_OMIT leaves the access time alone, and the modification time moves to a whole second
  // later on: 1000.7 would become 1005.0. The contents stay the same, so the stamp can differ only
  // through the file's facts.
  const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  struct stat after {};
  ASSERT_EQ(::lstat(file.c_str(), &after), 0);
  const auto stamp = [](const char* checksum, const struct stat& status) {
    return OfflineRecordReader::stamp(checksum, FileFacts::fromStat(status));
  };
  EXPECT_NE(stamp("c", before), stamp("c", after));
  EXPECT_NE(stamp("c", after), stamp("d", after));
  // The checksum comes first and in clear, followed by a colon, so a stamp for one checksum cannot
  // match a stamp for another.
  EXPECT_TRUE(stamp("c", after).starts_with("c:"));
}

// Stored sizes are outside input: two retained revisions of huge recorded size once overflowed
// the sums of the listing.
TEST(OfflineRecordReaderTest, HugeRecordedSizesSumToTheLargestNumber) {
  OfflineStoreFixture fixture;
  // One below the maximum keeps an untouched size apart from a capped sum: the current revision
  // must report this exact number, while the sums must report the maximum.
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max() - 1;
  // Three commits leave one current and two retained revisions, the fewest that make the listing
  // add up earlier sizes.
  for (int revision = 1; revision <= 3; ++revision) {
    const OfflineRecord record{
        .copy = {.entry = fileEntry("/a", "ia", "h" + std::to_string(revision), kHuge),
                 .savedAt = Date{static_cast<double>(revision)},
                 .checksum = std::string(64, 'c')}};
    fixture.writer.commit("ia", record, {});
  }
  const auto copies = fixture.store.copies(kIdentity);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].retainedBytes(), kHuge);
  // Twice the huge size does not fit in 64 bits, so the sum stops at the maximum. Adding the
  // current revision to it below must stop there too and not wrap to a negative number.
  EXPECT_EQ(copies[0].previousBytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(copies[0].diskBytes(), std::numeric_limits<std::int64_t>::max());
}

TEST(OfflineRecordReaderTest, AFolderCopyListsWithItsTotals) {
  OfflineStoreFixture fixture;
  const FileEntry docs = folderEntry("/docs", "id");
  const FileEntry a = fileEntry("/docs/a", "i1", "h", 3);
  const FileEntry b = fileEntry("/docs/b", "i2", "h", 5);
  // The contents are as long as the sizes in their entries, 5 and 3 bytes, and are handed over in
  // another order than the listing has them. The totals below are therefore 2 files and 3 + 5 = 8
  // bytes.
  fixture.writer.keepFolder(
      docs, {{b, "bbbbb"}, {a, "aaa"}}, 1,
      {OfflineStoreWriter::listing(kRoot, {docs}), OfflineStoreWriter::listing(docs, {a, b})});
  const auto copies = fixture.store.copies(kIdentity);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].retainedFiles(), 2);
  EXPECT_EQ(copies[0].retainedBytes(), 8);
}

}  // namespace
}  // namespace kessa
