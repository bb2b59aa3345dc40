// The views the app takes of a drive's journal: browsing the saved tree, the uploaded version
// under a file, the search snapshot and the recoverable files, also from another process while
// the journal's writer goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "KessaCore/namespace/NamespaceViews.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

// Keeps the order the entries came in, so the comparisons below check the order of a view as well
// as its paths.
std::vector<std::string> pathsOf(const std::vector<FileEntry>& entries) {
  std::vector<std::string> paths;
  for (const FileEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

using Paths = std::vector<std::string>;

class JournalNamespaceViewsTest : public testing::JournalNamespaceFixture {
 protected:
  void SetUp() override {
    // Six nodes at the service, of which the browsing below leaves one folder half known: the
    // root's listing names /unlisted, but its own children are never asked for. Tests that need a
    // folder without a saved listing use that one.
    service().model().addFolder(drive_, "/docs");
    service().model().addFile(drive_, "/docs/b.txt", bytesOf("b"));
    service().model().addFolder(drive_, "/docs/deep");
    service().model().addFile(drive_, "/docs/deep/c.txt", bytesOf("c"));
    service().model().addFolder(drive_, "/unlisted");
    service().model().addFile(drive_, "/a.txt", bytesOf("a"));
    ASSERT_TRUE(browse("/"));
    ASSERT_TRUE(browse("/docs"));
    ASSERT_TRUE(browse("/docs/deep"));
  }
  JournalNamespace& ns() { return *namespace_; }
};

TEST_F(JournalNamespaceViewsTest, BrowsingShowsTheLiveSavedTree) {
  ns().localDelete(ns().localEntry("/docs/deep/c.txt").inode);
  ns().localCreate("/docs/new.txt", false);
  // With true the view goes below the direct children, so the root shows /docs/b.txt as well. The
  // file deleted above is gone and the one created is there, though neither change came from a
  // listing.
  EXPECT_EQ(pathsOf(ns().inspectFiles("/", true)),
            (Paths{"/a.txt", "/docs", "/docs/b.txt", "/docs/deep", "/docs/new.txt", "/unlisted"}));
  EXPECT_EQ(pathsOf(ns().inspectFiles("/docs", true)),
            (Paths{"/docs/b.txt", "/docs/deep", "/docs/new.txt"}));
  // The same paths as with true, because /docs/deep lost its one file above and nothing is left
  // below the direct children.
  EXPECT_EQ(pathsOf(ns().inspectFiles("/docs", false)),
            (Paths{"/docs/b.txt", "/docs/deep", "/docs/new.txt"}));
  // The true form shows what the journal holds and so gives an empty result here. The false form
  // fails instead, so that a folder never listed is not taken for an empty one.
  EXPECT_EQ(pathsOf(ns().inspectFiles("/unlisted", true)), Paths{});
  EXPECT_KESSA_FAILURE(ns().inspectFiles("/unlisted", false), 503,
                       "This directory has not been loaded.");
  EXPECT_KESSA_FAILURE(ns().inspectFiles("/a.txt", true), 400, NamespaceViews::kNotAFolder);
  EXPECT_KESSA_FAILURE(ns().inspectFiles("/missing", false), 404, NamespaceStore::kNotFound);
}

TEST_F(JournalNamespaceViewsTest, TheUploadedEntryIsTheServicesCleanVersion) {
  const FileEntry clean = remote("/a.txt");
  EXPECT_EQ(ns().uploadedEntry(clean), clean);  // found by its remote inode
  FileEntry unknown = clean;
  // An entry whose inode the journal has no node for comes back as it was passed in, without a
  // failure.
  unknown.inode = "not-in-the-journal";
  EXPECT_EQ(ns().uploadedEntry(unknown), unknown);
  // A file made here has no version at the service yet, and an edited one has a pending write on
  // top of its base. Both are refused, so the caller never gets the base of /docs/b.txt as if it
  // were the current content.
  const FileEntry created = ns().localCreate("/new.txt", false);
  EXPECT_KESSA_FAILURE(ns().uploadedEntry(created), 409, NamespaceViews::kStillUploading);
  const FileEntry edited = ns().localWrite(ns().localEntry("/docs/b.txt").inode, 0, bytesOf("B"));
  EXPECT_KESSA_FAILURE(ns().uploadedEntry(edited), 409, NamespaceViews::kStillUploading);
}

TEST_F(JournalNamespaceViewsTest, SearchAndRecoverySeeRemovedNodes) {
  const FileEntry removed = ns().localEntry("/docs/deep/c.txt");
  ns().localDelete(removed.inode);
  ns().localCreate("/made", true);
  ns().localWrite(ns().localEntry("/a.txt").inode, 0, bytesOf("A"));

  const JournalSearchSnapshot snapshot = ns().searchSnapshot();
  EXPECT_EQ(snapshot.generation, ns().namespaceGeneration());
  // Items are keyed by path, so two at one path would fold into one and the count below is of
  // distinct paths.
  std::map<std::string, JournalSearchSnapshot::Item> byPath;
  for (const auto& item : snapshot.items) byPath.emplace(item.entry.path, item);
  EXPECT_EQ(byPath.size(), 8u);  // the root, six remote nodes and the new folder
  // A deleted node stays in the snapshot under its old path. It is both deleted and dirty, as the
  // deletion is itself a pending change, and its base still holds the service's entry.
  EXPECT_TRUE(byPath.at("/docs/deep/c.txt").deleted);
  EXPECT_TRUE(byPath.at("/docs/deep/c.txt").dirty);
  EXPECT_EQ(byPath.at("/docs/deep/c.txt").base, remote("/docs/deep/c.txt"));
  EXPECT_FALSE(byPath.at("/made").base);
  EXPECT_FALSE(byPath.at("/docs/b.txt").dirty);

  // The edited file and the deleted one are recoverable. The new folder /made is left out although
  // it is pending too, and so are the clean nodes.
  EXPECT_EQ(pathsOf(ns().recoverableFiles()), (Paths{"/a.txt", "/docs/deep/c.txt"}));
}

TEST(JournalNamespaceEmptyViewTest, AnEmptyNamespaceHasItsGenerationAndNoItems) {
  testing::TemporaryDirectory folder;
  const std::string drive = "0123456789abcdef0123456789abcdef";
  auto journal = MutationJournal::openWriter(folder / "j", std::string(64, 'a'), drive,
                                             MutationJournal::kDriveQuotas);
  // Nothing has been listed or created here, so there is not even an item for the root, unlike the
  // eight items above.
  JournalNamespace ns(*journal);
  const JournalSearchSnapshot snapshot = ns.searchSnapshot();
  EXPECT_EQ(snapshot.generation, ns.namespaceGeneration());
  EXPECT_TRUE(snapshot.items.empty());
  EXPECT_TRUE(ns.recoverableFiles().empty());
}

// One comparable line per snapshot: the generation and a digest of every item.
std::string describe(const JournalSearchSnapshot& snapshot) {
  std::string items;
  for (const auto& item : snapshot.items) {
    // A missing base is written as "-", and the flags as d or c for dirty or clean and x or l for
    // deleted or live. The order of the items counts as well, since the text is hashed as a whole.
    items += item.entry.toJson().dump() + (item.base ? item.base->toJson().dump() : "-") +
             (item.dirty ? "d" : "c") + (item.deleted ? "x" : "l") + "\n";
  }
  // The generation comes first and ends at the first space, which is where the test below cuts the
  // line to find it.
  return std::to_string(snapshot.generation) + " " + Sha256::hex(items);
}

// A reader in another process takes search snapshots while the writer changes the tree: each
// snapshot is the tree of one committed generation, never a mix, and no read waits on the writer
// past the reader's busy timeout.
TEST_F(JournalNamespaceViewsTest, AReaderInAnotherProcessSeesOneGenerationAtATime) {
  testing::TemporaryDirectory scratch;
  const std::filesystem::path log = scratch / "reader.log";
  testing::PipeSignal done;
  testing::PipeSignal started;
  // Holds the expected line of each generation, beginning with the state before the first change,
  // which the reader may see before the writer has done anything.
  std::map<std::int64_t, std::string> written{
      {ns().namespaceGeneration(), describe(ns().searchSnapshot())}};
  const std::string identity = identity_;
  const std::string drive = drive_;
  const std::filesystem::path journalFolder = folder();
  testing::ChildProcess reader([&] {
    std::ofstream out(log);
    try {
      auto journal = MutationJournal::openReader(journalFolder, identity, drive);
      JournalNamespace view(*journal);
      // Sent once the journal is open, so that the writer's changes begin with a reader in place.
      started.notify();
      do {
        out << describe(view.searchSnapshot()) << "\n";
      } while (!done.wait(0));
      // Taken after the writer has signalled its end, so this line has to show the last
      // generation, which the final check looks for.
      out << describe(view.searchSnapshot()) << "\n";
      return 0;
    } catch (const std::exception& error) {
      out << "failed " << error.what() << "\n";
      return 1;
    }
  });
  ASSERT_TRUE(started.wait(10)) << "the reader never opened the journal";
  std::vector<std::string> inodes;
  // Three steps make one round, twenty rounds in all: step 0 creates /docs/f0, step 1 writes to it
  // at offset 1, and step 2 moves it to /docs/deep/g2.
  for (int step = 0; step < 60; ++step) {
    if (step % 3 == 0) {
      inodes.push_back(ns().localCreate("/docs/f" + std::to_string(step), false).inode);
    } else if (step % 3 == 1) {
      ns().localWrite(inodes.back(), step, bytesOf("bytes"));
    } else {
      ns().localRename(inodes.back(), "/docs/deep/g" + std::to_string(step));
    }
    // The reader may see a generation before it is recorded here, which does no harm, because the
    // log is compared only after both have finished.
    written.emplace(ns().namespaceGeneration(), describe(ns().searchSnapshot()));
  }
  done.notify();
  // Comes before the log is parsed: a reader that failed ends with 1 and leaves a "failed" line,
  // which has no number for stoll to read.
  ASSERT_EQ(reader.wait(60), 0);

  std::ifstream in(log);
  std::set<std::int64_t> seen;
  for (std::string line; std::getline(in, line);) {
    const std::int64_t generation = std::stoll(line.substr(0, line.find(' ')));
    // A generation the writer never recorded, or a known one with another digest, would mean that
    // a snapshot caught the tree between two changes.
    ASSERT_TRUE(written.contains(generation)) << line;
    EXPECT_EQ(line, written.at(generation));
    seen.insert(generation);
  }
  // Two generations could be just the first and the last state, so a third is needed to show reads
  // in the midst of the changes.
  EXPECT_GT(seen.size(), 2u) << "the reader ran beside the writer";
  EXPECT_TRUE(seen.contains(written.rbegin()->first)) << "the last snapshot saw the last state";
}

}  // namespace
}  // namespace kessa
