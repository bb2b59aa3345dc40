/*
 * Checks the plan that is made before a folder or file is kept offline: which files belong to it,
 * which folder listings are saved with it, and when the walk gives up. The tests build a tree in
 * the service model, hand an entry to a fresh OfflinePlanWalk that lists folders over HTTP, and
 * compare paths, order or the refusal's text. Injected "list" replies are consumed in the order of
 * the walk's requests, which start at the drive root, so the tests rely on that order to place an
 * inconsistent answer.
 */
#include <gtest/gtest.h>

#include <set>

#include "KessaCore/client/offline/OfflinePlanWalk.h"
#include "tests/KessaCore/client/offline/OfflineClientKit.h"
#include "tests/service/FaultPlan.h"

namespace kessa {
namespace {

using testing::Fault;
using testing::FaultPlan;
using testing::kMiB;

class OfflinePlanWalkTest : public testing::OfflineClientTest {
 protected:
  // Each call walks afresh with a new object. Only clock_ is shared between calls, which lets a
  // test move the observation times between two plans.
  OfflinePlan plan(const FileEntry& entry) {
    return OfflinePlanWalk(*client_, clock_).plan(entry, {});
  }
  std::string walk(const FileEntry& entry) {
    return outcomeOf([&] { plan(entry); });
  }
  std::vector<std::string> pathsOf(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const FileEntry& entry : entries) paths.push_back(entry.path);
    return paths;
  }
  std::vector<std::string> listedFolders(const OfflinePlan& plan) {
    std::vector<std::string> paths;
    for (const OfflineDirectory& listing : plan.directories) paths.push_back(listing.entry.path);
    return paths;
  }
  // The next "list" answers as the model does, the one after it with `body`.
  void replaceSecondListing(const Json& body) {
    // The zero delay changes nothing in the answer but uses up the first listing's turn. Without
    // it the replacement would hit the listing of the root instead of the folder under test.
    service().inject(FaultPlan::procedure("list"), Fault::delay(0));
    service().inject(FaultPlan::procedure("list"), Fault::reply(200, json::write(body)));
  }

  std::unique_ptr<KessaClient> client_ = harness_.client();
  testing::ManualClock clock_;
};

TEST_F(OfflinePlanWalkTest, AFolderIsPlannedWithItsAncestorsAndItsWholeSubtree) {
  addFolder("/work");
  addFolder("/work/docs");
  addFile("/work/docs/b.txt", 3);
  addFile("/work/docs/a.txt", 2);
  addFolder("/work/docs/sub");
  addFolder("/work/docs/sub/empty");
  addFile("/work/docs/sub/c.txt", 1);
  addFile("/work/docs.txt", 1);
  addFile("/other.txt", 1);

  const OfflinePlan first = plan(at("/work/docs"));
  EXPECT_EQ(first.root, at("/work/docs"));
  EXPECT_EQ(pathsOf(first.files), (std::vector<std::string>{"/work/docs/a.txt", "/work/docs/b.txt",
                                                            "/work/docs/sub/c.txt"}));
  // The ancestors come first, from the root down, followed by the folder itself and its subtree.
  // The indexes below rest on this order: 1 is /work, 3 is /work/docs/sub and 4 is the empty
  // folder.
  EXPECT_EQ(listedFolders(first),
            (std::vector<std::string>{"/", "/work", "/work/docs", "/work/docs/sub",
                                      "/work/docs/sub/empty"}));
  // An ancestor's listing is saved whole, so docs.txt appears among the children of /work,
  // although it is not among the files to download.
  EXPECT_EQ(pathsOf(first.directories[1].children),
            (std::vector<std::string>{"/work/docs", "/work/docs.txt"}));
  EXPECT_EQ(pathsOf(first.directories[3].children),
            (std::vector<std::string>{"/work/docs/sub/c.txt", "/work/docs/sub/empty"}));
  EXPECT_TRUE(first.directories[4].children.empty());

  clock_.advance(60);
  const OfflinePlan second = plan(at("/work/docs"));
  EXPECT_NE(first.directories[0].observedAt, second.directories[0].observedAt);
  EXPECT_EQ(first, second) << "observation times take no part";
  touch("/work/docs/sub/c.txt", 5);
  // Changing only a modification time, with paths and sizes as before, is enough to make the plans
  // differ.
  EXPECT_FALSE(plan(at("/work/docs")) == first);
}

// A folder and its twin in another Unicode normal form are two folders of the drive: keeping
// one keeps its own files, each under its own bytes, and none of its twin's.
TEST_F(OfflinePlanWalkTest, AFolderAndItsTwinInAnotherNormalFormAreKeptApart) {
  // Both display as the same accented letter: C3 A9 is the single code point U+00E9, and CC 81 is
  // the combining accent U+0301 after a plain e. Their bytes differ, so a walk that compared
  // normalised paths would mix the two folders.
  const std::string composed = "/caf\xc3\xa9";
  const std::string decomposed = "/cafe\xcc\x81";
  for (const std::string& folder : {composed, decomposed}) {
    addFolder(folder);
    addFile(folder + "/note\xc3\xa9.txt", 1);
    addFile(folder + "/notee\xcc\x81.txt", 2);
  }
  for (const std::string& folder : {composed, decomposed}) {
    SCOPED_TRACE(folder);
    const OfflinePlan kept = plan(at(folder));
    // The twins are canonically equal, so either may come first.
    const std::vector<std::string> files = pathsOf(kept.files);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              (std::set<std::string>{folder + "/note\xc3\xa9.txt", folder + "/notee\xcc\x81.txt"}));
    // The set above would hide a file that was planned twice, so the count is checked separately.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(listedFolders(kept), (std::vector<std::string>{"/", folder}));
    ASSERT_EQ(kept.directories.size(), 2u);
    EXPECT_EQ(pathsOf(kept.directories[1].children), files);
  }
}

TEST_F(OfflinePlanWalkTest, TheDriveRootAndAFileDirectlyUnderItAreListedOnce) {
  addFile("/top.txt", 4);
  addFolder("/f");
  const OfflinePlan root = plan(at("/"));
  // The root is both the start of every ancestor chain and the target here, yet it must be listed
  // once.
  EXPECT_EQ(listedFolders(root), (std::vector<std::string>{"/", "/f"}));
  EXPECT_EQ(pathsOf(root.files), (std::vector<std::string>{"/top.txt"}));

  const OfflinePlan file = plan(at("/top.txt"));
  EXPECT_EQ(pathsOf(file.files), (std::vector<std::string>{"/top.txt"}));
  EXPECT_EQ(listedFolders(file), (std::vector<std::string>{"/"}));
  // A single file is planned with its parent's full listing, so its sibling /f appears here
  // without being walked.
  EXPECT_EQ(pathsOf(file.directories[0].children), (std::vector<std::string>{"/f", "/top.txt"}));
}

TEST_F(OfflinePlanWalkTest, TheWalkHoldsToItsBoundsAndRefusesAnInconsistentPicture) {
  const std::string changed = "409 The item changed. Refresh and try again.";
  // 255 folders under the root: the deepest file has 256 ancestors.
  std::string deep;
  // The path grows by one folder per round. With the root that makes 256 ancestors for the file at
  // the bottom, which is accepted; the extra folder below makes 257, which is refused.
  for (int depth = 0; depth < 255; ++depth) addFolder(deep += "/d");
  addFile(deep + "/f.txt", 1);
  EXPECT_EQ(walk(at(deep + "/f.txt")), "ok");
  addFolder(deep + "/d");
  addFile(deep + "/d/f.txt", 1);
  EXPECT_EQ(walk(at(deep + "/d/f.txt")), "400 The directory is too deeply nested.");

  addFolder("/many");
  // Ten thousand files in one folder still pass, and the one added afterwards tips the walk into
  // refusal.
  for (int index = 0; index < 10'000; ++index) {
    model().addFile(drive_, "/many/" + std::to_string(index), {});
  }
  EXPECT_EQ(walk(at("/many")), "ok");
  addFile("/many/one-more", 0);
  EXPECT_EQ(walk(at("/many")), "422 The offline folder could not be verified.");

  addFolder("/f");
  addFolder("/f/a");
  const FileEntry nested = addFile("/f/a/b.txt", 1);
  // The listing of /f now claims an item whose parent is /f/a. Taking it would put a file under
  // the wrong folder, so the walk has to refuse it.
  replaceSecondListing(Json::array({nested.toJson()}));
  EXPECT_EQ(walk(at("/f")), "409 The folder changed during download. Try again.");

  FileEntry stale = at("/f");
  stale.modified += 1;
  // Here the root's listing is the one replaced. It shows /f with a modification time one later
  // than the entry passed in, so the caller's entry and the listing disagree.
  service().inject(FaultPlan::procedure("list"),
                   Fault::reply(200, json::write(Json::array({stale.toJson()}))));
  EXPECT_EQ(walk(at("/f")), changed);
  FileEntry folderNow = at("/f");
  // This time the listing is genuine and the entry is wrong: it calls a file what the service
  // lists as a folder.
  folderNow.kind = "file";
  EXPECT_EQ(walk(folderNow), changed);
}

TEST_F(OfflinePlanWalkTest, ListingsOverSixteenMebibytesAsJsonAreRefused) {
  addFolder("/tagged");
  // Nine attributes of 2 MiB make at least 18 MiB of JSON, over the limit of 16. The files
  // themselves are empty, so their content plays no part in the refusal.
  for (int index = 0; index < 9; ++index) {
    const std::string path = "/tagged/" + std::to_string(index);
    addFile(path, 0);
    model().call("metadata",
                 {{"drive", drive_},
                  {"path", path},
                  {"expected", *at(path).head},
                  {"xattrs", Json{{"user.note", std::string(2 * kMiB, 'x')}}}},
                 service().token(), {});
  }
  EXPECT_EQ(walk(at("/tagged")), "507 This folder has too much metadata to keep offline.");
}

}  // namespace
}  // namespace kessa
