// Named streams over a file's extended attributes, through the mount service's table: the stream
// names, the AFP information record, the limits, and that a refused change saves nothing.
#include <gtest/gtest.h>

#include <optional>

#include "KessaCore/drive/AfpInfo.h"
#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/drive/MountStreams.h"
#include "KessaCore/drive/NativeStreamName.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Json.h"
#include "tests/KessaCore/drive/LoggingDrive.h"

namespace kessa {
namespace {

using Attributes = MountStreams::Attributes;

// One file of 1234 bytes in a drive whose metadata() replaces the file's attribute map.
class MountStreamsTest : public ::testing::Test {
 protected:
  MountStreamsTest() { drive_.add("/a.txt", "file", 1234); }

  // Sends one request for /a.txt through the service's static entry point. An argument left out
  // reaches the service as absent rather than zero, which lets the limits test tell a missing
  // offset from an offset of 0.
  MountResponse run(const std::string& operation, std::optional<std::string> stream,
                    std::optional<std::int64_t> offset = std::nullopt,
                    std::optional<Bytes> bytes = std::nullopt,
                    std::optional<std::int64_t> length = std::nullopt) {
    MountRequest request(operation);
    request.inode = file().inode;
    request.stream = std::move(stream);
    request.offset = offset;
    request.bytes = std::move(bytes);
    request.length = length;
    return JournalMountService::execute(drive_, request);
  }
  // The failure of `body`; fails the test when there is none.
  template <class Body>
  KessaFailure failureOf(Body body) {
    // Only KessaFailure is caught; another exception type leaves the helper and fails the running
    // test.
    try {
      body();
    } catch (const KessaFailure& failure) {
      return failure;
    }
    // ADD_FAILURE does not end the function, so a status of -1 and an empty message are returned
    // to let the caller's comparisons go on.
    ADD_FAILURE() << "no failure";
    return KessaFailure(-1, "");
  }
  FileEntry& file() { return drive_.at("/a.txt"); }
  std::size_t saves() const { return drive_.count("metadata"); }
  // Edits the attribute map in place, behind the service: none of its limits apply and saves()
  // does not move. A file without a map starts from an empty one, and an existing name is
  // overwritten.
  void store(const std::string& name, const Bytes& value) {
    Attributes attributes = json::decode<Attributes>(json::parse(file().xattrs.value_or("{}")));
    attributes[name] = encodeBase64(value);
    file().xattrs = Json(attributes).dump();
  }
  // Throws when the attribute is absent, because at() does not insert, so a missing name cannot
  // pass for an empty value.
  Bytes stored(const std::string& name) {
    const auto attributes = json::decode<Attributes>(json::parse(file().xattrs.value_or("{}")));
    return *decodeBase64(attributes.at(name));
  }

  testing::LoggingDrive drive_;
};

TEST(NativeStreamNameTest, MapsTheCharactersAStreamNameCannotCarry) {
  struct Case {
    std::string attribute;
    std::string stream;
  };
  // Control characters move up by 0xF000, so 1 becomes F001, and eight reserved characters take
  // F020 to F027 wherever they stand. A space or dot is mapped only at the end of the name: "a:b."
  // changes both its colon and its last dot, while "a.b c" stays as it is. The slash is left alone
  // too.
  const Case cases[] = {
      {"a:b.", "a\uF022b\uF029"},
      {"x\x01y", "x\uF001y"},
      {"\"*:<>?\\|", "\uF020\uF021\uF022\uF023\uF024\uF025\uF026\uF027"},
      {"end ", "end\uF028"},
      {"a.b c", "a.b c"},
      {"a/b", "a/b"},
      {"naïve", "naïve"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeStreamName::encode(c.attribute), c.stream) << c.attribute;
    EXPECT_EQ(NativeStreamName::decode(c.stream), c.attribute) << c.attribute;
  }
  // Decoding ignores the position, so these names do not come back unchanged.
  EXPECT_EQ(NativeStreamName::decode("a\uF029b\uF028"), "a.b ");
  EXPECT_EQ(NativeStreamName::encode(NativeStreamName::decode("\uF001")), "\uF001");
  // A character already in the mapped range passes through encoding untouched, although decoding
  // it would give a colon.
  EXPECT_EQ(NativeStreamName::encode("\uF022"), "\uF022");
}

TEST_F(MountStreamsTest, ListsStreamsInNameOrderUnderTheirSmbNames) {
  EXPECT_EQ(run("streams", std::nullopt).streams, std::vector<MountStream>{});
  // The 32 stored bytes are listed below as 60, the size of the record built around them, while
  // the resource fork is listed with its own 5 bytes.
  store("com.apple.FinderInfo", Bytes(32, 7));
  store("com.apple.ResourceFork", Bytes(5, 1));
  store("a:b.", Bytes(3, 2));
  // In the order of the attribute names, not of the names shown.
  EXPECT_EQ(
      run("streams", std::nullopt).streams,
      (std::vector<MountStream>{{"a\uF022b\uF029", 3}, {"AFP_AfpInfo", 60}, {"AFP_Resource", 5}}));
  // Asking for 10 bytes of a 3-byte stream gives the 3 that exist.
  EXPECT_EQ(run("streamRead", "a\uF022b\uF029", 0, std::nullopt, 10).bytes, Bytes(3, 2));
  // One value that cannot be decoded fails the whole listing instead of being left out of it.
  file().xattrs = R"({"x":"not base64!"})";
  EXPECT_EQ(failureOf([&] { run("streams", std::nullopt); }).message(),
            "Invalid stored attribute.");
  // A value that is not a string breaks the decoding of the map itself, so the error is a
  // DecodingError and not a stream failure.
  file().xattrs = R"({"x":1})";
  EXPECT_THROW(run("streams", std::nullopt), DecodingError);
}

TEST_F(MountStreamsTest, RefusesStreamNamesThatNameNoAttribute) {
  store("ok", Bytes(1, 1));
  const std::string longest(255, 'n');
  // The name with a null byte needs its explicit length, or the string would end at "a". The two
  // com.apple names are refused because those attributes are reached only as AFP_AfpInfo and
  // AFP_Resource.
  const std::optional<std::string> refused[] = {
      "a:b",
      "a\\b",
      "a/b",
      std::string("a\0b", 3),
      "$DATA",
      "x:$DATA",
      "com.apple.FinderInfo",
      "com.apple.ResourceFork",
      longest + "n",
      "a\uF022\uF026/",
      std::string(),
  };
  for (const auto& name : refused) {
    const KessaFailure failure = failureOf([&] { run("streamStat", name); });
    EXPECT_EQ(failure.status(), KessaFailure::kInvalidInput) << *name;
    EXPECT_EQ(failure.message(), "Invalid stream name.") << *name;
  }
  EXPECT_EQ(failureOf([&] { run("streamStat", std::nullopt); }).message(), "Missing stream name.");
  // A name of 255 characters passes the name check and fails only because no such attribute
  // exists; one more character is an invalid name.
  EXPECT_EQ(failureOf([&] { run("streamStat", longest); }).message(), "Stream not found.");
  // Replacing creates the missing stream empty and stores it under the decoded name, colon
  // included.
  EXPECT_EQ(run("streamReplace", "a\uF022b").entry->size, 0);
  EXPECT_EQ(stored("a:b"), Bytes());
  EXPECT_EQ(saves(), 1u);
}

TEST_F(MountStreamsTest, TheAfpStreamIsARecordAroundTheFinderInformation) {
  EXPECT_EQ(failureOf([&] { run("streamStat", "AFP_AfpInfo"); }).status(), KessaFailure::kNotFound);
  // Creating this stream does not leave it empty: 32 zero bytes are stored at once, so it has its
  // full 60 bytes from the start.
  const MountResponse created = run("streamReplace", "AFP_AfpInfo");
  EXPECT_EQ(created.entry->size, 60);
  EXPECT_EQ(created.entry->kind, "file");
  EXPECT_EQ(stored("com.apple.FinderInfo"), Bytes(32, 0));

  Bytes finder(32);
  // Distinct values, 1 to 32, make a shifted or reordered copy show up.
  for (std::size_t i = 0; i < finder.size(); ++i) finder[i] = static_cast<std::uint8_t>(i + 1);
  // The Finder bytes sit at offsets 16 to 47 of the record, after 16 fixed bytes and before 12
  // zeros: 16 + 32 + 12 = 60.
  run("streamWrite", "AFP_AfpInfo", 16, finder);
  EXPECT_EQ(stored("com.apple.FinderInfo"), finder);
  Bytes expected = {'A', 'F', 'P', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  expected.insert(expected.end(), finder.begin(), finder.end());
  expected.resize(60, 0);
  EXPECT_EQ(run("streamRead", "AFP_AfpInfo", 0, std::nullopt, 60).bytes, expected);
  EXPECT_EQ(AfpInfo::record(finder), expected);

  const std::size_t before = saves();
  // Offset 15 is the last fixed byte, 0x80 in the record, so writing 9 there would change
  // something the attribute cannot hold.
  const KessaFailure fixedByte =
      failureOf([&] { run("streamWrite", "AFP_AfpInfo", 15, Bytes{9}); });
  EXPECT_EQ(fixedByte.status(), KessaFailure::kUnsupported);
  EXPECT_EQ(fixedByte.message(), "Unsupported AFP information fields.");
  EXPECT_EQ(saves(), before) << "a refused change was saved";
  EXPECT_EQ(stored("com.apple.FinderInfo"), finder);

  // Truncating to 0 clears the Finder bytes but keeps the record's size. Of the other lengths
  // tried, 60 is accepted, 30 would cut the record short and 61 would outgrow it.
  EXPECT_EQ(run("streamTruncate", "AFP_AfpInfo", 0).entry->size, 60);
  EXPECT_EQ(stored("com.apple.FinderInfo"), Bytes(32, 0));
  EXPECT_EQ(run("streamTruncate", "AFP_AfpInfo", 60).entry->size, 60);
  EXPECT_EQ(failureOf([&] { run("streamTruncate", "AFP_AfpInfo", 30); }).message(),
            "Invalid Finder information size.");
  EXPECT_EQ(failureOf([&] { run("streamTruncate", "AFP_AfpInfo", 61); }).status(),
            KessaFailure::kNoSpace);

  // Stored directly, since the service would not write 31 bytes; even a stat then fails, as it
  // must read the attribute to build the record.
  store("com.apple.FinderInfo", Bytes(31, 0));
  EXPECT_EQ(failureOf([&] { run("streamStat", "AFP_AfpInfo"); }).message(),
            "Invalid Finder information.");
}

TEST_F(MountStreamsTest, WritesReadsAndTruncatesWithinTheLimits) {
  // A write does not create a stream; it has to be made with streamReplace first.
  EXPECT_EQ(failureOf([&] { run("streamWrite", "s", 0, Bytes{1}); }).status(),
            KessaFailure::kNotFound);
  run("streamReplace", "s");
  // Writing at 100 into an empty stream fills the gap with zeros, giving 100 + 10 = 110 bytes.
  const MountResponse written = run("streamWrite", "s", 100, Bytes(10, 5));
  EXPECT_EQ(written.entry->size, 110);
  Bytes expected(100, 0);
  expected.insert(expected.end(), 10, 5);
  EXPECT_EQ(stored("s"), expected);
  // A read stops at the end, so 110 - 105 leaves 5 bytes, and a read that starts beyond the end
  // gives none instead of failing.
  EXPECT_EQ(run("streamRead", "s", 105, std::nullopt, 100).bytes, Bytes(5, 5));
  EXPECT_EQ(run("streamRead", "s", 500, std::nullopt, 1).bytes, Bytes());
  EXPECT_EQ(run("streamStat", "s").entry->size, 110);

  struct Case {
    const char* operation;
    std::optional<std::int64_t> offset;
    std::optional<Bytes> bytes;
    std::optional<std::int64_t> length;
    std::int64_t status;
    const char* message;
  };
  // Stream "s" exists here, so each refusal comes from the arguments or the operation. Reads and
  // payloads of 1048577 bytes are too long, and a write of one byte at 65536 would make 65537,
  // over the 65536 an attribute may hold.
  const Case cases[] = {
      {"streamRead", 0, std::nullopt, 1048577, 400, "Invalid stream read."},
      {"streamRead", -1, std::nullopt, 1, 400, "Invalid stream read."},
      {"streamRead", 0, std::nullopt, std::nullopt, 400, "Invalid stream read."},
      {"streamWrite", std::nullopt, Bytes{1}, std::nullopt, 400, "Invalid stream range."},
      {"streamWrite", 0, std::nullopt, std::nullopt, 400, "Missing stream bytes."},
      {"streamWrite", 0, Bytes(1048577, 0), std::nullopt, 400, "Missing stream bytes."},
      {"streamWrite", 65536, Bytes{1}, std::nullopt, 507, "Attribute size limit exceeded."},
      {"streamTruncate", 65537, std::nullopt, std::nullopt, 507, "Attribute size limit exceeded."},
      {"streamRename", 0, std::nullopt, std::nullopt, 400, "Unsupported stream operation."},
  };
  const std::size_t before = saves();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const KessaFailure failure =
        failureOf([&] { run(c.operation, "s", c.offset, c.bytes, c.length); });
    EXPECT_EQ(failure.status(), c.status);
    EXPECT_EQ(failure.message(), std::string(c.message));
  }
  EXPECT_EQ(saves(), before);
  // The largest size that fits: 65535 + 1 = 65536.
  EXPECT_EQ(run("streamWrite", "s", 65535, Bytes{1}).entry->size, 65536);
  EXPECT_EQ(run("streamTruncate", "s", 3).entry->size, 3);
  EXPECT_EQ(stored("s"), Bytes(3, 0));
  // The stream is looked up before the operation is judged, so an unknown operation on a missing
  // stream answers not found.
  EXPECT_EQ(failureOf([&] { run("streamRename", "missing"); }).status(), KessaFailure::kNotFound);
}

TEST_F(MountStreamsTest, RemovalAndTheWholeMapsBudget) {
  EXPECT_EQ(failureOf([&] { run("streamRemove", "s"); }).status(), KessaFailure::kNotFound);
  store("s", Bytes(65536, 1));
  store("t", Bytes(30000, 1));
  const std::string before = *file().xattrs;
  // The write would bring "t" to 40000 bytes, within the limit for one attribute, so only the
  // total together with the 65536 of "s" can refuse it.
  const KessaFailure failure = failureOf([&] { run("streamWrite", "t", 30000, Bytes(10000, 1)); });
  EXPECT_EQ(failure.status(), KessaFailure::kNoSpace);
  EXPECT_EQ(failure.message(), "Attribute budget exceeded.");
  EXPECT_EQ(*file().xattrs, before);
  const MountResponse removed = run("streamRemove", "s");
  EXPECT_EQ(removed.entry->size, 1234) << "a removal answers the drive's entry unchanged";
  EXPECT_EQ(run("streams", std::nullopt).streams, (std::vector<MountStream>{{"t", 30000}}));
}

}  // namespace
}  // namespace kessa
