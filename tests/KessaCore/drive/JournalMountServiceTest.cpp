// The mount service's dispatch over a small in-memory drive that logs every call: which drive
// operations each request makes, in which order, the checks that keep a request from the drive,
// and the exact reply bytes.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>

#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "tests/KessaCore/drive/LoggingDrive.h"

namespace kessa {
namespace {

using testing::LoggingDrive;

// Sends requests through the service and compares both the reply and the log the drive kept in
// drive_.calls. A request names its target by path, built with at, or by inode, built with of, and
// text turns a reply into the bytes that would be sent. A reply without a status is a success. The
// log grows across requests, so a test clears it before the request whose calls it compares.
// GoogleTest builds a new fixture for each test, so neither files nor log entries carry over.
class JournalMountServiceTest : public ::testing::Test {
 protected:
  MountResponse perform(MountRequest request) { return service_.perform(request); }
  static MountRequest at(const std::string& operation, std::optional<std::string> path) {
    MountRequest request(operation);
    request.path = std::move(path);
    return request;
  }
  static MountRequest of(const std::string& operation, std::optional<std::string> inode) {
    MountRequest request(operation);
    request.inode = std::move(inode);
    return request;
  }
  static std::string text(const MountResponse& response) {
    const Bytes body = response.body();
    return std::string(body.begin(), body.end());
  }

  // Must stay declared above service_, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  LoggingDrive drive_;
  JournalMountService service_{drive_};
};

TEST_F(JournalMountServiceTest, ARejectedRequestNeverReachesTheDrive) {
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Optional arguments let a case leave a member out altogether, which is a different case from
  // sending zero or empty bytes.
  const auto read = [](std::optional<std::int64_t> offset, std::optional<std::int64_t> length) {
    MountRequest request = of("read", "i/a");
    request.offset = offset;
    request.length = length;
    return request;
  };
  const auto write = [](std::optional<std::int64_t> offset, std::optional<Bytes> bytes) {
    MountRequest request = of("write", "i/a");
    request.offset = offset;
    request.bytes = std::move(bytes);
    return request;
  };
  // Kept out of the table because its answer differs: /a was never added, so the lookup fails with
  // 404 before the relative destination "b" can earn a 400.
  MountRequest renameBadDestination = at("rename", "/a");
  renameBadDestination.destination = "b";
  // Several cases sit one past a limit: a path of 1 + 4096 = 4097 characters, an inode of 257, a
  // read of 1048577 bytes. An offset at the largest 64-bit value with one byte to read or write
  // would end past what the type can hold. The path with an embedded zero needs its explicit
  // length of 4, or the literal would stop at "/a". "Stat" and "STREAMS" show that operation names
  // are matched by case.
  const MountRequest refused[] = {
      at("stat", "a"),
      at("stat", "/a/"),
      at("stat", "/a//b"),
      at("stat", "/a/./b"),
      at("stat", "/../a"),
      at("stat", std::string("/a\0b", 4)),
      at("stat", std::nullopt),
      at("stat", "/" + std::string(4096, 'n')),
      at("Stat", "/a"),
      at("STREAMS", "/a"),
      of("fstat", ""),
      of("fstat", std::string(257, 'i')),
      of("fstat", std::nullopt),
      read(0, 1048577),
      read(0, -1),
      read(largest, 1),
      read(-1, 0),
      read(0, std::nullopt),
      write(0, std::nullopt),
      write(-1, Bytes{}),
      write(largest, Bytes{1}),
      of("truncate", std::nullopt),
      at("setModified", "/a"),
      at("unknown", "/a"),
  };
  for (const MountRequest& request : refused) {
    SCOPED_TRACE(request.operation() + " " + request.path.value_or("-"));
    EXPECT_EQ(text(perform(request)), R"({"status":400})");
  }
  // The source is looked up before the destination is checked.
  EXPECT_EQ(perform(renameBadDestination).status, 404);
  // The only entry comes from the rename's source lookup, so none of the requests in the table
  // reached the drive.
  EXPECT_EQ(drive_.calls, std::vector<std::string>{"entryAt /a"});
}

TEST_F(JournalMountServiceTest, TheLimitsThemselvesAreAccepted) {
  drive_.add("/a");
  // One slash and 4095 letters make 4096 characters, one fewer than the path refused in the test
  // above.
  const std::string longest = "/" + std::string(4095, 'n');
  drive_.add(longest);
  EXPECT_FALSE(perform(at("stat", longest)).status);
  drive_.add("/" + std::string(254, 'j'));  // inode of 256 bytes
  // The drive's inodes are "i" followed by the path, so "i/" and 254 letters name the file just
  // added.
  EXPECT_FALSE(perform(of("fstat", "i/" + std::string(254, 'j'))).status);
  // Both ends of the permitted read length; 1048577 and -1 are the refused neighbours.
  for (std::int64_t length : {0, 1048576}) {
    MountRequest request = of("read", "i/a");
    request.offset = 0;
    request.length = length;
    EXPECT_FALSE(perform(request).status) << length;
  }
  // The largest offset is fine with a length of 0, since the end is then still the largest value;
  // a length of 1 is refused.
  MountRequest edge = of("read", "i/a");
  edge.offset = std::numeric_limits<std::int64_t>::max();
  edge.length = 0;
  EXPECT_FALSE(perform(edge).status);
  // Bytes that are present but empty are a valid write of nothing, whereas a write with no bytes
  // member gets 400.
  MountRequest empty = of("write", "i/a");
  empty.offset = 0;
  empty.bytes = Bytes{};
  EXPECT_FALSE(perform(empty).status);
}

TEST_F(JournalMountServiceTest, RepliesAreExactlyTheirFields) {
  drive_.add("/a");
  drive_.add("/folder", "directory");
  // Removing /a has to come first: the stat that follows relies on the file being gone to get its
  // 404.
  EXPECT_EQ(text(perform(at("remove", "/a"))), "{}");
  EXPECT_EQ(text(perform(at("stat", "/a"))), R"({"status":404})");
  EXPECT_EQ(text(perform(at("list", "/folder"))), R"({"entries":[]})");
  EXPECT_EQ(text(perform(at("stat", "/boom"))), R"({"status":500})");
  EXPECT_EQ(text(perform(of("sync", "i/folder"))), "{}");
  EXPECT_EQ(perform(at("stat", "/")).entry->inode, "i/");
  EXPECT_EQ(text(perform(at("streams", "/folder"))), R"({"streams":[]})");
  MountRequest read = of("read", "i/folder");
  read.offset = 0;
  read.length = 3;
  // Bytes travel as base64: the three bytes asked for are "xxx", which encode to "eHh4".
  EXPECT_EQ(text(perform(read)), R"({"bytes":"eHh4"})");
  // A reply holding bytes and an entry together must still encode its bytes; the single byte 'x'
  // becomes "eA==" with padding.
  MountResponse both;
  both.bytes = Bytes{'x'};
  both.entry = perform(at("stat", "/")).entry;
  EXPECT_EQ(json::parse(both.body())["bytes"], "eA==");
}

// A write that asks for a sync makes the drive sync after it, as a "sync" request would; one
// that does not, or one the drive refuses, makes no sync.
TEST_F(JournalMountServiceTest, AWriteAskingForASyncIsSyncedBeforeItsReply) {
  struct Case {
    const char* name;
    std::optional<bool> sync;
    const char* inode;
    std::vector<std::string> calls;
    std::optional<std::int64_t> status;
  };
  // In the refused case i/gone was never added, so the log stays empty: neither the write nor the
  // sync asked for appears.
  const Case cases[] = {
      {"with sync", true, "i/a", {"write i/a", "sync"}, std::nullopt},
      {"sync false", false, "i/a", {"write i/a"}, std::nullopt},
      {"no sync", std::nullopt, "i/a", {"write i/a"}, std::nullopt},
      {"refused", true, "i/gone", {}, 404},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    drive_.calls.clear();
    drive_.add("/a");
    MountRequest write = of("write", each.inode);
    write.offset = 0;
    write.bytes = Bytes{'x'};
    write.sync = each.sync;
    const MountResponse reply = perform(write);
    EXPECT_EQ(reply.status, each.status);
    // Exactly one of the two is expected: an entry on success, a status on refusal.
    EXPECT_EQ(reply.entry.has_value(), !each.status);
    EXPECT_EQ(drive_.calls, each.calls);
  }
}

// A file holding fewer bytes than its size (a sparse one) says how many in its entry, in the
// replies that report attributes; the others, and files holding their size, do not.
TEST_F(JournalMountServiceTest, EntriesOfSparseFilesCarryTheBytesTheyHold) {
  drive_.add("/folder", "directory");
  // The size is 2^32, one more than an unsigned 32-bit number can hold, so a narrowed size would
  // show up as 0.
  drive_.add("/folder/sparse", "file", 4294967296);
  drive_.add("/folder/whole", "file", 10);
  // Only the sparse file gets a held count, 4096 bytes against its size of 2^32; the whole file
  // has none.
  drive_.held = {{"i/folder/sparse", 4096}};
  // A missing member reads as null here, so comparing with Json() below checks that the reply does
  // not report it.
  const auto allocated = [](const Json& entry) { return entry.value("allocated", Json()); };
  for (const char* operation : {"stat", "open"}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(allocated(json::parse(perform(at(operation, "/folder/sparse")).body())["entry"]),
              4096);
  }
  EXPECT_EQ(allocated(json::parse(perform(of("fstat", "i/folder/sparse")).body())["entry"]), 4096);
  const Json listed = json::parse(perform(at("list", "/folder")).body())["entries"];
  // Stops the test before the indexing below if an entry is missing; the order expected is sparse,
  // then whole.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(allocated(listed[0]), 4096);
  EXPECT_EQ(allocated(listed[1]), Json());
  EXPECT_EQ(allocated(json::parse(perform(at("stat", "/folder/whole")).body())["entry"]), Json());
  // The held count is still set for this file, yet a write's reply leaves it out.
  MountRequest write = of("write", "i/folder/sparse");
  write.offset = 0;
  write.bytes = Bytes{1};
  EXPECT_EQ(allocated(json::parse(perform(write).body())["entry"]), Json());
}

TEST_F(JournalMountServiceTest, EachOperationCallsTheDriveInItsOrder) {
  drive_.add("/a", "file", 10);
  // Clears the log before each request and returns a copy of it, so every comparison sees one
  // request's calls alone.
  const auto calls = [&](MountRequest request) {
    drive_.calls.clear();
    perform(std::move(request));
    return drive_.calls;
  };
  using Calls = std::vector<std::string>;
  MountRequest read = of("read", "i/a");
  read.offset = 4;
  read.length = 2;
  EXPECT_EQ(calls(read), (Calls{"refreshedEntry i/a", "readForMount i/a 4 2"}));
  MountRequest truncate = of("truncate", "i/a");
  truncate.offset = 3;
  EXPECT_EQ(calls(truncate), (Calls{"truncate i/a 3"}));
  MountRequest modified = at("setModified", "/a");
  modified.modified = 1700000000.5;
  EXPECT_EQ(calls(modified), (Calls{"entryAt /a", "setModified i/a"}));
  // The next requests build on each other: /new made here is the parent for /new/b and then the
  // folder that is listed.
  EXPECT_EQ(calls(at("mkdir", "/new")), (Calls{"entryAt /", "create /new directory"}));
  EXPECT_EQ(calls(at("create", "/new/b")), (Calls{"entryAt /new", "create /new/b file"}));
  EXPECT_EQ(calls(at("list", "/new")), (Calls{"entryAt /new", "list i/new"}));
  // With the parent missing, the request ends after its lookup and no create is logged.
  EXPECT_EQ(calls(at("create", "/missing/b")), (Calls{"entryAt /missing"}));
  EXPECT_EQ(calls(at("open", "/a")), (Calls{"entryAt /a"}));
  EXPECT_EQ(calls(at("resolve", "/A")), (Calls{"resolvedEntry /A"}));
}

TEST_F(JournalMountServiceTest, ReplaceEmptiesAnExistingFileOrCreatesOne) {
  drive_.add("/a", "file", 10);
  MountRequest replace = at("replace", "/a");
  replace.bytes = Bytes{1, 2, 3};  // never written
  const MountResponse replaced = perform(replace);
  EXPECT_EQ(replaced.entry->inode, "i/a");
  EXPECT_EQ(replaced.entry->size, 0);
  drive_.calls.clear();
  const MountResponse created = perform(at("replace", "/b"));
  EXPECT_EQ(created.entry->size, 0);
  // The parent is looked up before the name itself, and create follows only because /b was not
  // found.
  EXPECT_EQ(drive_.calls, (std::vector<std::string>{"entryAt /", "entryAt /b", "create /b file"}));
  EXPECT_EQ(perform(at("replace", "/missing/b")).status, 404);
}

TEST_F(JournalMountServiceTest, ACaselessReplaceEmptiesWhatTheLookupFindsAndSaysWhetherItWasThere) {
  drive_.add("/a", "file", 10);
  drive_.add("/docs", "directory");
  using Calls = std::vector<std::string>;
  // The expected reply and the exact calls for one path, sent with caseless set.
  struct Case {
    std::string path;
    bool existed;
    std::string kind;
    Calls calls;
  };
  // The lookup decides the path taken: a found file is truncated to 0, a found folder is left
  // alone, and a name not found goes through the same three calls as a plain replace.
  const Case cases[] = {
      {"/a", true, "file", {"resolvedEntry /a", "truncate i/a 0"}},
      // A folder is answered as it is, nothing done to it.
      {"/docs", true, "directory", {"resolvedEntry /docs"}},
      {"/b", false, "file", {"resolvedEntry /b", "entryAt /", "entryAt /b", "create /b file"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    drive_.calls.clear();
    MountRequest replace = at("replace", test.path);
    replace.caseless = true;
    const MountResponse replied = perform(replace);
    ASSERT_TRUE(replied.entry);
    EXPECT_EQ(replied.entry->kind, test.kind);
    EXPECT_EQ(replied.existed, test.existed);
    EXPECT_EQ(drive_.calls, test.calls);
    // Checked in the text as well, because a false value must be written out and not dropped from
    // the reply.
    EXPECT_NE(text(replied).find(test.existed ? R"("existed":true)" : R"("existed":false)"),
              std::string::npos);
  }
  // Reads the drive directly to see that the first case took /a from 10 bytes to 0.
  EXPECT_EQ(drive_.entryAt("/a").size, 0);
  // Without the member a reply says nothing of it.
  EXPECT_FALSE(perform(at("replace", "/a")).existed);
  MountRequest orphan = at("replace", "/missing/b");
  orphan.caseless = true;
  EXPECT_EQ(perform(orphan).status, 404);
}

TEST_F(JournalMountServiceTest, RenameReplacesOnlyWhenAsked) {
  drive_.add("/a");
  drive_.add("/b");
  MountRequest rename = at("rename", "/a");
  rename.destination = "/b";
  drive_.calls.clear();
  EXPECT_EQ(perform(rename).status, 409);
  // Source, destination's parent, then destination: the conflict is found before any rename is
  // logged.
  EXPECT_EQ(drive_.calls, (std::vector<std::string>{"entryAt /a", "entryAt /", "entryAt /b"}));
  EXPECT_EQ(perform(at("stat", "/a")).entry->path, "/a") << "a refused rename changed something";

  // The same request with only this flag changed, so the flag alone turns the 409 into a success.
  rename.replace = true;
  drive_.calls.clear();
  EXPECT_EQ(perform(rename).entry->path, "/b");
  // The log gives the moved inode, the new path and the inode being replaced; "-" in the last
  // place below means nothing was replaced.
  EXPECT_EQ(drive_.calls.back(), "rename i/a /b i/b");

  MountRequest fresh = at("rename", "/b");
  fresh.destination = "/c";
  EXPECT_EQ(perform(fresh).entry->path, "/c");
  EXPECT_EQ(drive_.calls.back(), "rename i/a /c -");

  // Uses /c, where the two renames above left the file; the missing parent ends the request after
  // two lookups.
  MountRequest noParent = at("rename", "/c");
  noParent.destination = "/missing/c";
  drive_.calls.clear();
  EXPECT_EQ(perform(noParent).status, 404);
  EXPECT_EQ(drive_.calls, (std::vector<std::string>{"entryAt /c", "entryAt /missing"}));
}

TEST_F(JournalMountServiceTest, StreamsFindTheirFileByInodeOrPathAndSaveThroughTheDrive) {
  drive_.add("/a");
  MountRequest replace = of("streamReplace", "i/a");
  replace.stream = "notes";
  drive_.calls.clear();
  EXPECT_EQ(perform(replace).entry->size, 0);
  // The stream is saved with a metadata call on the file; no write or create is logged.
  EXPECT_EQ(drive_.calls, (std::vector<std::string>{"refreshedEntry i/a", "metadata i/a"}));
  const MountResponse listed = perform(at("streams", "/a"));
  EXPECT_EQ(listed.streams, (std::vector<MountStream>{{"notes", 0}}));
  // A colon in a stream name gets the request refused with 400.
  MountRequest bad = at("streamStat", "/a");
  bad.stream = "a:b";
  EXPECT_EQ(text(perform(bad)), R"({"status":400})");
}

}  // namespace
}  // namespace kessa
