// Uploaded version history: pages read through a client from the service double, their
// checks, and the joining and merging of histories.
#include <gtest/gtest.h>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/history/UploadedHistoryReader.h"
#include "KessaCore/client/history/UploadedHistoryVersion.h"
#include "tests/support/Failures.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::ServiceHarness;

// The one message for any page that does not fit its request, whether it is a first or a later
// page.
constexpr const char* kPageRefused = "422 The uploaded history page could not be verified.";

// An entry of uploaded content that needs no service. The head is always "h", so two histories of
// such an entry share a snapshot unless a test changes it.
FileEntry fileAt(std::string drive, std::string path, std::string inode) {
  FileEntry entry;
  entry.drive = std::move(drive);
  entry.path = std::move(path);
  entry.inode = std::move(inode);
  entry.kind = "file";
  entry.head = "h";
  return entry;
}

// Size and operation are fixed; the tests of merging and appending depend only on the id and the
// time.
FileVersion version(std::string id, double modified) {
  return FileVersion{.id = std::move(id), .size = 1, .modified = modified, .operation = "write"};
}

// Histories are built directly in the service's model, then read through an UploadedHistoryReader
// on client_. The log shows which "stat" and "versions" calls that took, and injected faults
// replace single replies to test the checks. Calls made on the model itself stay out of the log.
class UploadedHistoryTest : public ::testing::Test {
 protected:
  // Relies on harness_ being declared before drive_, since members are initialized in that order.
  UploadedHistoryTest() : drive_(harness_.service().model().addDrive("Work")) {}

  // A file written `versions` times.
  FileEntry fileWithVersions(const std::string& path, int versions) {
    auto& model = harness_.service().model();
    Json entry = model.addFile(drive_, path, bytesOf("v1"));
    // The first version comes from addFile, so the loop adds the rest, and none when `versions` is
    // 1. Each truncate must name the current head as expected, which is why the newest entry is
    // carried along.
    for (int i = 2; i <= versions; ++i) {
      entry = model.call(
          "truncate",
          {{"drive", drive_}, {"path", path}, {"expected", entry["head"]}, {"length", i}},
          harness_.service().token(), {});
    }
    return FileEntry::fromJson(entry);
  }

  // A "versions" reply built from the file's real first page with `change` applied.
  void serveChangedPage(const FileEntry& file, const std::function<void(Json&)>& change) {
    // Taken from the model, so that everything `change` leaves alone agrees with the file and only
    // the changed part can cause a refusal.
    Json page = harness_.service().model().call(
        "versions",
        {{"drive", drive_}, {"inode", file.inode}, {"snapshot", *file.head}, {"page_size", 200}},
        harness_.service().token(), {});
    change(page);
    harness_.service().inject(FaultPlan::procedure("versions"),
                              Fault::reply(200, json::write(page)));
  }

  // A new reader for each call: where to go on is told only by the given entry and cursor. Without
  // a cursor the first page is read.
  UploadedFileHistory page(const FileEntry& file, const std::optional<std::string>& before) {
    return UploadedHistoryReader(*client_).page(file, before, {});
  }
  std::vector<UploadedFileHistory> firstPages(const std::vector<FileEntry>& sources,
                                              std::stop_token stop = {}) {
    return UploadedHistoryReader(*client_).firstPages(sources, stop);
  }

  ServiceHarness harness_;
  std::string drive_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
};

TEST_F(UploadedHistoryTest, PagesFollowTheCursorUntilTheHistoryEnds) {
  // With pages of 200 this takes three requests: 200, 200 and 50.
  const FileEntry file = fileWithVersions("/long.txt", 450);
  UploadedFileHistory history = page(file, std::nullopt);
  EXPECT_EQ(history.versions().size(), 200u);
  EXPECT_EQ(history.versions().front().id, *file.head);
  // The cursor is the id of the last version on the page, and the next page goes on after it.
  EXPECT_EQ(history.nextCursor(), history.versions().back().id);
  while (history.nextCursor()) {
    // The result takes over the cursor of the added page, which is how the loop comes to its end.
    // Later pages are asked with the entry of the first, so they stay at one snapshot.
    history = history.appending(page(history.entry(), history.nextCursor()));
  }
  EXPECT_EQ(history.versions().size(), 450u);
  // One "stat" for the first page only.
  EXPECT_EQ(harness_.service().log().calls("stat").size(), 1u);
  const Json asked = harness_.service().log().calls("versions").back().json();
  // The "before" value is copied from the request itself, so this comparison fixes all the other
  // fields.
  EXPECT_EQ(asked, (Json{{"action", "versions"},
                         {"drive", drive_},
                         {"inode", file.inode},
                         {"path", file.path},
                         {"content_only", true},
                         {"page_size", 200},
                         {"snapshot", *file.head},
                         {"before", asked["before"]}}));
}

TEST_F(UploadedHistoryTest, AFirstPageIsAskedAgainAfterAChangeUpToThreeTimes) {
  const FileEntry file = fileWithVersions("/busy.txt", 2);
  // Two refusals and then a normal reply, so the third and last attempt succeeds.
  harness_.service().inject(FaultPlan::procedure("versions"),
                            Fault::error(412, "Changed.").repeated(2));
  EXPECT_EQ(page(file, std::nullopt).versions().size(), 2u);
  // Each attempt begins with a new "stat", because a first page has to be read at the file's
  // current head.
  EXPECT_EQ(harness_.service().log().calls("stat").size(), 3u);
  EXPECT_EQ(harness_.service().log().calls("versions").size(), 3u);

  // Now the third attempt fails as well, and the reader gives up with its own message instead of
  // the service's.
  harness_.service().inject(FaultPlan::procedure("versions"),
                            Fault::error(412, "Changed.").repeated(3));
  EXPECT_EQ(endingOf([&] { page(file, std::nullopt); }),
            "412 The uploaded file changed. Refresh version history and try again.");

  // A later page is read at its snapshot: a change there is the service's own failure.
  harness_.service().inject(FaultPlan::procedure("versions"), Fault::error(412, "Changed."));
  // The "remote" prefix marks an error passed on as the service sent it. One fault is enough, as a
  // later page is not tried again.
  EXPECT_EQ(endingOf([&] { page(file, "cursor"); }), "remote 412 Changed.");
}

TEST_F(UploadedHistoryTest, TheFileMustBeUploadedContentOfTheSameIdentity) {
  const FileEntry file = fileWithVersions("/a.txt", 1);
  FileEntry local = file;
  local.head = "local:1";
  // With a cursor there is no "stat", so the given entry itself is tested, before any request goes
  // out.
  EXPECT_EQ(endingOf([&] { page(local, "cursor"); }),
            "422 The uploaded file identity could not be verified.");
  EXPECT_TRUE(harness_.service().log().all().empty());
  // For a first page the test applies to what "stat" returns, not to the given entry.
  EXPECT_EQ(endingOf([&] { page(local, std::nullopt); }), "ok");

  const FileEntry folder = FileEntry::fromJson(harness_.service().model().addFolder(drive_, "/f"));
  // The "stat" finds a folder, which has no uploaded content to list.
  EXPECT_EQ(endingOf([&] { page(folder, std::nullopt); }),
            "422 The uploaded file identity could not be verified.");
  // Answers the question about the file with the folder's entry, so what comes back is not the
  // item that was asked for.
  harness_.service().inject(
      FaultPlan::procedure("stat"),
      Fault::reply(200, json::write(harness_.service().model().entry(drive_, "/f"))));
  EXPECT_EQ(endingOf([&] { page(file, std::nullopt); }),
            "422 The uploaded file identity could not be verified.");
}

TEST_F(UploadedHistoryTest, PagesThatContradictTheirRequestAreRefused) {
  const FileEntry file = fileWithVersions("/p.txt", 3);
  // Each case breaks a single rule of a page that is otherwise right. The file has three versions,
  // at index 0 to 2 with the head first. The last case repeats the oldest until there is one more
  // than the 200 asked for.
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"no snapshot", [](Json& page) { page.erase("snapshot"); }},
      {"other snapshot", [](Json& page) { page["snapshot"] = "other"; }},
      {"other inode", [](Json& page) { page["inode"] = "other"; }},
      {"empty", [](Json& page) { page["versions"] = Json::array(); }},
      {"head not first", [](Json& page) { std::swap(page["versions"][0], page["versions"][1]); }},
      {"cursor not last", [](Json& page) { page["next_cursor"] = page["versions"][0]["id"]; }},
      {"201 versions",
       [](Json& page) {
         while (page["versions"].size() < 201) page["versions"].push_back(page["versions"][2]);
       }},
  };
  for (const auto& [name, change] : cases) {
    serveChangedPage(file, change);
    EXPECT_EQ(endingOf([&] { page(file, std::nullopt); }), kPageRefused) << name;
  }
  // 200 versions with the cursor at the last one, and no cursor at all, are accepted.
  serveChangedPage(file, [](Json& page) {
    // Fills the page up to exactly 200, the most it may hold. The added versions get ids from
    // "extra-3" to "extra-199", so none repeats.
    while (page["versions"].size() < 200) {
      Json extra = page["versions"][2];
      extra["id"] = "extra-" + std::to_string(page["versions"].size());
      page["versions"].push_back(extra);
    }
    page["next_cursor"] = page["versions"][199]["id"];
  });
  EXPECT_EQ(page(file, std::nullopt).versions().size(), 200u);
  // A page without a cursor is the end of the history, not an error.
  serveChangedPage(file, [](Json& page) { page.erase("next_cursor"); });
  EXPECT_FALSE(page(file, std::nullopt).nextCursor());

  // A later page must move the cursor on.
  serveChangedPage(file, [](Json& page) { page["next_cursor"] = page["versions"][2]["id"]; });
  // The id of the oldest version, which is also the cursor the changed page returns. As a first
  // page that reply would pass; as the answer to a request with this same cursor it is refused,
  // since following it would lead to the same request again and again.
  const std::string repeated = harness_.service().model().call(
      "versions",
      {{"drive", drive_}, {"inode", file.inode}, {"snapshot", *file.head}, {"page_size", 200}},
      harness_.service().token(), {})["versions"][2]["id"];
  EXPECT_EQ(endingOf([&] { page(file, repeated); }), kPageRefused);
}

TEST_F(UploadedHistoryTest, FirstPagesOfSeveralFilesAreReadInOrderAndMerged) {
  const FileEntry a = fileWithVersions("/a.txt", 2);
  const FileEntry b = fileWithVersions("/b.txt", 1);
  // One page for each source in the given order, also when a file is named twice.
  const auto pages = firstPages({a, b, a});
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].entry().inode, b.inode);
  const auto merged = UploadedHistoryVersion::merge(firstPages({a, b, a}));
  // Two versions of one file and one of the other; the second page of the same file adds nothing.
  EXPECT_EQ(merged.size(), 3u);
  EXPECT_TRUE(firstPages({}).empty());

  harness_.service().clearLog();
  std::stop_source stopped;
  // The stop is requested before the call, so not even the first "stat" is sent.
  stopped.request_stop();
  EXPECT_EQ(endingOf([&] { firstPages({a}, stopped.get_token()); }), "cancelled");
  EXPECT_TRUE(harness_.service().log().all().empty());
}

TEST(UploadedHistoryVersionTest, MergeKeepsFirstOccurrencesNewestFirst) {
  const FileEntry one = fileAt("D", "/one", "i1");
  const FileEntry two = fileAt("D", "/two", "i2");
  const FileEntry elsewhere = fileAt("E", "/one", "i1");
  // A version is known by its drive and id. The "a" of the second file is dropped for the one seen
  // first, although its time of 9 is newer than 5, while the "a" on drive "E" is a version of its
  // own.
  const std::vector<UploadedFileHistory> histories = {
      UploadedFileHistory(one, {version("b", 5), version("a", 5), version("old", 1)}, {}),
      UploadedFileHistory(two, {version("a", 9), version("new", 7)}, {}),
      UploadedFileHistory(elsewhere, {version("a", 3)}, {}),
  };
  std::vector<std::string> order;
  for (const UploadedHistoryVersion& item : UploadedHistoryVersion::merge(histories)) {
    order.push_back(item.id() + "@" + item.file.path);
  }
  // By falling time: 7, 5, 5, 3, 1. The two at time 5 follow their ids, so "a" comes before "b"
  // although the history lists "b" first.
  EXPECT_EQ(order, (std::vector<std::string>{"D:new@/two", "D:a@/one", "D:b@/one", "E:a@/one",
                                             "D:old@/one"}));
  EXPECT_TRUE(UploadedHistoryVersion::merge({}).empty());
}

TEST(UploadedHistoryVersionTest, AppendingRefusesAnotherSnapshotOrARepeatedVersion) {
  const FileEntry file = fileAt("D", "/f", "i");
  const UploadedFileHistory held(file, {version("h", 3), version("g", 2)}, "g");
  FileEntry moved = file;
  moved.head = "h2";
  // The first has another head and so another snapshot; the second has the right one but brings
  // back "g", which is already held.
  const UploadedFileHistory refused[] = {
      UploadedFileHistory(moved, {version("f", 1)}, {}),
      UploadedFileHistory(file, {version("g", 2)}, {}),
  };
  for (const UploadedFileHistory& next : refused) {
    EXPECT_EQ(endingOf([&] { held.appending(next); }),
              "412 The uploaded history changed. Refresh version history.");
  }
  const UploadedFileHistory joined =
      held.appending(UploadedFileHistory(file, {version("f", 1)}, {}));
  // The added page has no cursor, so the joined history has none either, although the held one
  // pointed at "g".
  EXPECT_EQ(joined.versions().size(), 3u);
  EXPECT_FALSE(joined.nextCursor());
  // Appending builds a new history and leaves the one it was called on as it was.
  EXPECT_EQ(held.versions().size(), 2u);
}

}  // namespace
}  // namespace kessa
