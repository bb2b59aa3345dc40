/*
 * Checks the record of an offline copy purely in memory: decoding and writing its JSON, comparing
 * its folder listings, and verifying that its parts agree with each other. The verification tests
 * start from a record that is consistent and change one thing at a time, so a refusal can be
 * traced to that change. Valid records return quietly and refused ones give the unverifiable-copy
 * failure, read through outcomeOf.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KessaCore/offline/OfflineRecord.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/offline/OfflineTestKit.h"

namespace kessa {
namespace {

using testing::fileEntry;
using testing::folderEntry;
using testing::kRoot;
using testing::kUnverifiable;
using testing::OfflineStoreWriter;
using testing::outcomeOf;

// The record leaves out the members and the entry's head, and decoding has to accept that. Each
// test works on its own copy and adds or removes a single key.
Json minimalRecord() {
  return json::parse(std::string_view(
      R"({"copy":{"entry":{"drive":"D1","path":"/a","inode":"i","kind":"file","size":1,)"
      R"("modified":5},"savedAt":0,"checksum":"c"},"directories":[]})"));
}

TEST(OfflineRecordTest, DecodesByNameAndRequiresTheListings) {
  Json extra = minimalRecord();
  // An unknown key is ignored, so a record carrying additional fields can still be read.
  extra["future"] = 1;
  EXPECT_FALSE(OfflineRecord::fromJson(extra).members.has_value());

  Json withoutListings = minimalRecord();
  withoutListings.erase("directories");
  EXPECT_THROW(OfflineRecord::fromJson(withoutListings), DecodingError);

  Json wrongType = minimalRecord();
  // Members may be absent, but a value of the wrong type is not taken for absence: an array where
  // a map belongs is an error.
  wrongType["members"] = Json::array();
  EXPECT_THROW(OfflineRecord::fromJson(wrongType), DecodingError);
}

TEST(OfflineRecordTest, RoundTripsThroughJson) {
  const FileEntry docs = folderEntry("/docs", "d");
  const FileEntry member = fileEntry("/docs/a", "m", "h", 3);
  const OfflineRecord record{
      .copy =
          {.entry = docs, .savedAt = Date{12.5}, .checksum = "c", .fileCount = 1, .totalBytes = 3},
      .directories = {OfflineDirectory{docs, {member}, 1'700'000'000.25}},
      .members = std::map<std::string, FileEntry>{{Sha256::hex(member.inode), member}},
  };
  // The record passes through written text and not just a Json value, so number formatting is
  // covered too. The fractions .5 and .25 are exact in binary, which makes strict equality fair.
  const OfflineRecord read = OfflineRecord::fromJson(json::parse(json::write(record.toJson())));
  EXPECT_EQ(read.copy, record.copy);
  EXPECT_EQ(read.directories, record.directories);
  // Equality of listings ignores the observation time, so the check above would pass even if the
  // time were lost. It needs this check of its own.
  EXPECT_EQ(read.directories[0].observedAt, 1'700'000'000.25);
  EXPECT_EQ(read.members, record.members);
}

TEST(OfflineRecordTest, ListingsAreEqualWhateverTheirObservationTime) {
  const FileEntry docs = folderEntry("/docs", "d");
  // The two names look alike but differ in bytes: here the accented letter is one code point,
  // below it is an e followed by a combining accent. They must compare equal.
  const OfflineDirectory first{docs, {fileEntry("/docs/caf\u00e9", "m", "h", 1)}, 1.0};
  const OfflineDirectory second{docs, {fileEntry("/docs/cafe\u0301", "m", "h", 1)}, std::nullopt};
  EXPECT_EQ(first, second);
  EXPECT_NE(first, (OfflineDirectory{docs, {}, 1.0}));
}

TEST(OfflineRecordTest, VerifiesAFolderRecordAgainstItself) {
  const FileEntry docs = folderEntry("/docs", "d");
  const FileEntry member = fileEntry("/docs/a", "m", "h", 3);
  // Builds a fresh consistent record on each call and applies one change, so no case can affect
  // the next.
  const auto folderRecord = [&](std::function<void(OfflineRecord&)> change) {
    OfflineRecord record{
        .copy = {.entry = docs, .checksum = "c", .fileCount = 1, .totalBytes = 3},
        .directories = {OfflineStoreWriter::listing(kRoot, {docs}),
                        OfflineStoreWriter::listing(docs, {member})},
        .members = std::map<std::string, FileEntry>{{Sha256::hex(member.inode), member}},
    };
    change(record);
    return record;
  };
  const auto replaceMember = [&](FileEntry changed) {
    // The key is computed from the changed member's own inode, so these cases fail because of the
    // member and not because of a stale key. The entry is captured by value because this lambda
    // outlives the call that made it.
    return [changed](OfflineRecord& record) {
      record.members = std::map<std::string, FileEntry>{{Sha256::hex(changed.inode), changed}};
    };
  };
  FileEntry otherDrive = member;
  otherDrive.drive = "D2";
  FileEntry subfolder = member;
  subfolder.kind = "directory";
  struct Case {
    const char* what;
    OfflineRecord record;
    bool valid;
  };
  // An absent file count is read as 1, which fits the single member here, while a count of 2 does
  // not. "/docsx/a" starts with the text "/docs" without lying below that folder, so a bare prefix
  // comparison would wrongly accept it. Removing the last listing leaves the root's in place and
  // takes away the one of the copied folder.
  const Case cases[] = {
      {"consistent", folderRecord([](OfflineRecord&) {}), true},
      {"member count differs", folderRecord([](OfflineRecord& r) { r.copy.fileCount = 2; }), false},
      {"absent count means one", folderRecord([](OfflineRecord& r) { r.copy.fileCount.reset(); }),
       true},
      {"members absent", folderRecord([](OfflineRecord& r) { r.members.reset(); }), false},
      {"key is not the inode's digest", folderRecord([&](OfflineRecord& r) {
         // The key has the length and digits of a digest but is not the digest of this member's
         // inode.
         r.members = std::map<std::string, FileEntry>{{std::string(64, '0'), member}};
       }),
       false},
      {"member is a folder", folderRecord(replaceMember(subfolder)), false},
      {"member on another drive", folderRecord(replaceMember(otherDrive)), false},
      {"member at the folder's own path",
       folderRecord(replaceMember(fileEntry("/docs", "m", "h", 3))), false},
      {"member beside the folder", folderRecord(replaceMember(fileEntry("/docsx/a", "m", "h", 3))),
       false},
      {"member of negative size", folderRecord(replaceMember(fileEntry("/docs/a", "m", "h", -1))),
       false},
      {"no listing of the folder itself",
       folderRecord([](OfflineRecord& r) { r.directories.pop_back(); }), false},
      {"folder of negative size", folderRecord([](OfflineRecord& r) { r.copy.entry.size = -1; }),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf([&] { c.record.verify(); }), c.valid ? "none" : kUnverifiable) << c.what;
  }
}

TEST(OfflineRecordTest, VerifiesMembersOfTheRootAndLeavesFileRecordsAlone) {
  const FileEntry member = fileEntry("/a", "m", "h", 3);
  // The root's path already ends in a slash. Appending another before comparing would look for
  // "//" and refuse "/a", so the root needs a case of its own.
  const OfflineRecord root{
      .copy = {.entry = kRoot, .checksum = "c", .fileCount = 1},
      .directories = {OfflineStoreWriter::listing(kRoot, {member})},
      .members = std::map<std::string, FileEntry>{{Sha256::hex(member.inode), member}},
  };
  EXPECT_NO_THROW(root.verify());

  // A file record gets no test beyond its size.
  const OfflineRecord file{.copy = {.entry = member, .checksum = "c"}};
  EXPECT_NO_THROW(file.verify());
  // The valid file record is copied and given one bad size, so the size is what gets it refused.
  OfflineRecord negative = file;
  negative.copy.entry.size = -1;
  EXPECT_EQ(outcomeOf([&] { negative.verify(); }), kUnverifiable);
}

}  // namespace
}  // namespace kessa
