// Journal requests and direct writes through a client, and what they teach its caches, against
// the service double over real HTTP.
#include <gtest/gtest.h>

#include "KessaCore/journal/JournalRequest.h"
#include "platform/FileFacts.h"
#include "tests/KessaCore/client/content/ContentTestKit.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::kMiB;
using testing::pattern;

class ContentWriteTest : public testing::ContentTest {
 protected:
  JournalRequest contentRequest(const FileEntry& file, std::string offset, Bytes body) {
    return JournalRequest{.id = Uuid::random(),
                          .content = true,
                          .query = {{"drive", file.drive},
                                    {"path", file.path},
                                    {"expected", file.head.value_or("")},
                                    {"offset", std::move(offset)}},
                          .body = std::move(body)};
  }
  static JournalRequest procedureRequest(const Json& body) {
    return JournalRequest{
        .id = Uuid::random(), .content = false, .query = {}, .body = bytesOf(json::write(body))};
  }
  // The entry JSON the service answers for `file` at `head` (none: without a head).
  static std::string replyFor(const FileEntry& file, std::optional<std::string> head,
                              std::string kind = "file") {
    FileEntry reply = file;
    reply.head = std::move(head);
    reply.kind = std::move(kind);
    return json::write(reply.toJson());
  }
  // Every range file under the disk cache, with its link count.
  std::vector<std::uint64_t> rangeFileLinks() {
    std::vector<std::uint64_t> links;
    for (const auto& item : fs::recursive_directory_iterator(diskRoot())) {
      if (item.path().extension() == ".range") {
        links.push_back(FileFacts::of(item.path()).linkCount);
      }
    }
    return links;
  }
};

// The same behaviour in both disk layouts.
class DiskLayoutWriteTest : public ContentWriteTest,
                            public ::testing::WithParamInterface<testing::CacheLayout> {
 protected:
  DiskLayoutWriteTest() { layout_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Layouts, DiskLayoutWriteTest,
                         ::testing::Values(testing::CacheLayout::perDrive,
                                           testing::CacheLayout::managed),
                         testing::layoutName);

TEST_P(DiskLayoutWriteTest, AJournalWriteTeachesBothCachesTheNewHead) {
  const FileEntry file = addFile("/a.bin", 3 * kMiB);
  auto client = cachingClient();
  client->readRanges(file, 0, 3 * kMiB, false);
  const Bytes written = pattern(kMiB, 1000, 7);
  const JournalRequest request = contentRequest(file, std::to_string(kMiB), written);
  std::vector<UploadBodyProgress> progress;

  const Bytes reply =
      client->sendJournal(request, [&](const UploadBodyProgress& p) { progress.push_back(p); });
  const FileEntry after = FileEntry::fromJson(json::parse(reply));
  EXPECT_EQ(after, entryAt("/a.bin"));
  EXPECT_NE(after.head, file.head);
  const auto put = service().log().all().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.header("Idempotency-Key"), request.id.text());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().sent, 1000);
  EXPECT_EQ(progress.back().total, 1000);

  service().clearLog();
  EXPECT_EQ(client->readRanges(after, kMiB, 1000, false), written);
  EXPECT_EQ(client->readRanges(after, 0, kMiB, false), pattern(0, kMiB));
  EXPECT_EQ(client->readRanges(after, kMiB + 1000, 2 * kMiB - 1000, false),
            pattern(kMiB + 1000, 2 * kMiB - 1000));
  // A client with an empty memory finds the written bytes on disk, once they are stored.
  client->diskCache()->waitForStores();
  EXPECT_EQ(cachingClient()->readRanges(after, kMiB, 1000, false), written);
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(ContentWriteTest, OnlyAValidOffsetAndAnEntryWithAHeadUpdateTheCaches) {
  const FileEntry file = addFile("/a.bin", 100);
  struct Case {
    std::optional<std::string> offset;
    std::optional<std::string> replyHead;
    std::optional<std::int64_t> cachedAt;
  };
  const Case cases[] = {
      {"12", "v2", 12},         {"+12", "v2", 12},
      {"-0", "v2", 0},          {"12a", "v2", {}},
      {"", "v2", {}},           {"-1", "v2", {}},
      {"1 2", "v2", {}},        {std::nullopt, "v2", {}},
      {"12", std::nullopt, {}}, {std::to_string(INT64_MAX), "v2", {}},
  };
  for (const Case& test : cases) {
    auto client = harness_.client(ContentCacheLocation::driveDirectory(
        harness_.folder() /
        ("Drive " + test.offset.value_or("none") + test.replyHead.value_or("none"))));
    JournalRequest request = contentRequest(file, test.offset.value_or(""), bytesOf("abc"));
    if (!test.offset) request.query.erase("offset");
    const std::string reply = replyFor(file, test.replyHead);
    service().inject(FaultPlan::kContentWrite, Fault::reply(200, reply));

    EXPECT_EQ(textOf(client->sendJournal(request)), reply);
    const std::string label = test.offset.value_or("no offset");
    if (test.cachedAt) {
      const RangeKey key{file.drive, "v2", *test.cachedAt, 3};
      EXPECT_EQ(client->rangeCache().value(key), bytesOf("abc")) << label;
      // The written bytes reach the disk on its store thread.
      client->diskCache()->waitForStores();
      EXPECT_EQ(client->diskCache()->read(key, std::nullopt), bytesOf("abc")) << label;
    } else {
      EXPECT_EQ(client->rangeCache().usage().entries, 0u) << label;
    }
  }
}

TEST_F(ContentWriteTest, ARepliedBodyThatCannotBeReadIsThrownAfterTheServiceAccepted) {
  const FileEntry file = addFile("/a.bin", 100);
  auto client = cachingClient();
  service().inject(FaultPlan::kContentWrite, Fault::reply(200, R"({"ok":true})"));
  EXPECT_EQ(endingOf([&] { client->sendJournal(contentRequest(file, "0", bytesOf("x"))); }),
            "decoding");

  // A procedure body the service took although it is no JSON.
  service().inject(FaultPlan::procedure(""), Fault::reply(200, "{}"));
  const JournalRequest notJson{
      .id = Uuid::random(), .content = false, .query = {}, .body = bytesOf("not json")};
  EXPECT_EQ(endingOf([&] { client->sendJournal(notJson); }), "decoding");
  EXPECT_EQ(service().log().all().size(), 2u);
}

TEST_F(ContentWriteTest, AJournalRequestSentAgainAfterALostReplyIsAppliedOnce) {
  const FileEntry file = addFile("/a.bin", 100);
  auto client = cachingClient();
  const JournalRequest request = contentRequest(file, "10", bytesOf("new"));
  service().inject(FaultPlan::kContentWrite, Fault::dropHalfway());

  EXPECT_EQ(endingOf([&] { client->sendJournal(request); }), "transport");
  const FileEntry applied = entryAt("/a.bin");
  EXPECT_NE(applied.head, file.head);
  const FileEntry replied = FileEntry::fromJson(json::parse(client->sendJournal(request)));
  EXPECT_EQ(replied, applied);
  EXPECT_EQ(entryAt("/a.bin"), applied);
  service().clearLog();
  client->diskCache()->waitForStores();
  EXPECT_EQ(client->readRanges(replied, 10, 3, false), bytesOf("new"));
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(ContentWriteTest, AWriteTheServiceDoesNotConfirmAsReplayableTeachesNothing) {
  const FileEntry file = addFile("/a.bin", 100);
  auto client = cachingClient();
  client->readRanges(file, 0, 100, false);
  service().inject(FaultPlan::kContentWrite, Fault::withoutIdempotencyHeader());
  EXPECT_EQ(endingOf([&] { client->sendJournal(contentRequest(file, "0", bytesOf("new"))); }),
            "501 The server did not confirm safe replay support. Pending data has been "
            "preserved.");
  const FileEntry applied = entryAt("/a.bin");
  EXPECT_NE(applied.head, file.head);
  EXPECT_FALSE(client->cachedRead(applied, 0, 3));
}

TEST_P(DiskLayoutWriteTest, ARenameOrMetadataReplyServesTheNewVersionFromTheOldRanges) {
  const std::pair<std::string, Json> changes[] = {
      {"/renamed.bin", Json{{"action", "rename"}, {"destination", "/renamed.bin"}}},
      {"/a.bin", Json{{"action", "metadata"}, {"mode", 0640}}},
  };
  for (const auto& [path, change] : changes) {
    clearCaches();
    const FileEntry file = addFile("/a.bin", 2 * kMiB);
    auto client = cachingClient();
    client->readRanges(file, 0, 2 * kMiB, false);
    // The fetched ranges reach the disk on its store thread; the reply carries over what is there.
    client->diskCache()->waitForStores();
    Json body = change;
    body["drive"] = drive_;
    body["path"] = "/a.bin";
    body["expected"] = *file.head;

    const FileEntry after =
        FileEntry::fromJson(json::parse(client->sendJournal(procedureRequest(body))));
    ASSERT_EQ(after, entryAt(path));
    ASSERT_NE(after.head, file.head);
    service().clearLog();
    EXPECT_EQ(client->readRanges(after, 0, 2 * kMiB, false), pattern(0, 2 * kMiB));
    client->diskCache()->waitForStores();
    EXPECT_EQ(cachingClient()->readRanges(after, 0, 2 * kMiB, false), pattern(0, 2 * kMiB));
    EXPECT_TRUE(contentReads().empty()) << change["action"];
    // One range file, in the old and the new version's folder.
    EXPECT_EQ(rangeFileLinks(), (std::vector<std::uint64_t>{2, 2})) << change["action"];
    service().model().call("delete", {{"drive", drive_}, {"path", path}, {"expected", *after.head}},
                           service().token(), {});
  }
}

TEST_P(DiskLayoutWriteTest, ARenameThroughTheProcedurePathCarriesTheRangesOverToo) {
  const FileEntry file = addFile("/a.bin", 4096);
  auto client = cachingClient();
  client->readRanges(file, 0, 4096, false);
  const FileEntry after = client->rpc<FileEntry>(
      "rename",
      {{"drive", drive_}, {"path", "/a.bin"}, {"destination", "/b.bin"}, {"expected", *file.head}});
  service().clearLog();
  EXPECT_EQ(client->readRanges(after, 0, 4096, false), pattern(0, 4096));
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(ContentWriteTest, UnchangedContentNeedsAFileOfTheDriveAnExpectedVersionAndANewHead) {
  const FileEntry file = addFile("/a.bin", 4096);
  struct Case {
    std::string label;
    std::string action;
    std::string expected;
    std::string drive;
    std::string reply;
    bool carried;
  };
  const std::string otherDrive = service().model().addDrive("Other");
  const Case cases[] = {
      {"folder", "rename", *file.head, drive_, replyFor(file, "v2", "directory"), false},
      {"empty expected", "rename", "", drive_, replyFor(file, "v2"), false},
      {"another drive", "rename", *file.head, otherDrive, replyFor(file, "v2"), false},
      {"no head", "metadata", *file.head, drive_, replyFor(file, std::nullopt), false},
      {"not an entry", "metadata", *file.head, drive_, R"({"ok":true})", false},
      {"other action", "delete", *file.head, drive_, replyFor(file, "v2"), false},
      {"rename", "rename", *file.head, drive_, replyFor(file, "v2"), true},
      {"metadata", "metadata", *file.head, drive_, replyFor(file, "v2"), true},
  };
  for (const Case& test : cases) {
    auto client = cachingClient();
    client->readRanges(file, 0, 4096, false);
    service().inject(FaultPlan::procedure(test.action), Fault::reply(200, test.reply));
    client->sendJournal(procedureRequest({{"action", test.action},
                                          {"drive", test.drive},
                                          {"path", "/a.bin"},
                                          {"expected", test.expected}}));
    EXPECT_EQ(client->rangeCache().value(RangeKey{drive_, "v2", 0, 4096}).has_value(), test.carried)
        << test.label;
  }
}

TEST_P(DiskLayoutWriteTest, AWriteExpectsTheHeadItWasGivenAndTeachesTheCaches) {
  auto client = cachingClient();
  // As the first read would: memory drops what it held for a drive when it learns a generation.
  client->refreshCacheGeneration(drive_);
  FileEntry fresh;
  fresh.drive = drive_;
  fresh.path = "/new.txt";
  fresh.kind = "file";
  const FileEntry created = client->write(fresh, 0, bytesOf("hello"));
  EXPECT_EQ(created, entryAt("/new.txt"));
  const auto first = service().log().all().back();
  EXPECT_EQ(first.query().at("expected"), "");
  EXPECT_FALSE(first.header("Idempotency-Key"));
  EXPECT_EQ(client->rangeCache().value(keyOf(created, 0, 5)), bytesOf("hello"));

  const FileEntry changed = client->write(created, 2, bytesOf("XY"));
  EXPECT_EQ(service().log().all().back().query().at("expected"), *created.head);
  service().clearLog();
  EXPECT_EQ(client->readRanges(changed, 0, 5, false), bytesOf("heXYo"));
  EXPECT_TRUE(contentReads().empty());
}

TEST_F(ContentWriteTest, AWriteOutsideTheFileSpaceSendsNothing) {
  const FileEntry file = addFile("/a.bin", 10);
  auto client = cachingClient();
  for (const std::int64_t offset : {std::int64_t{-1}, INT64_MAX}) {
    EXPECT_EQ(endingOf([&] { client->write(file, offset, bytesOf("x")); }),
              "400 Invalid write range.")
        << offset;
  }
  service().inject(FaultPlan::kContentWrite, Fault::reply(200, R"({"ok":true})"));
  EXPECT_EQ(endingOf([&] { client->write(entryAt("/a.bin"), 0, bytesOf("x")); }), "decoding");
  EXPECT_EQ(service().log().all().size(), 1u);
}

}  // namespace
}  // namespace kessa
