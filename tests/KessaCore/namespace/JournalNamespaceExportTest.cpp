// Staging a saved file for export through a read-only journal, then copying the cloud ranges the
// journal lacks from the service double: the published file holds exactly the bytes the user
// saved.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "KessaCore/namespace/NamespaceExport.h"
#include "tests/KessaCore/namespace/JournalNamespaceFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Range = FileRangeCopy::Range;

constexpr std::int64_t kMiB = 1048576;

// Each test changes files through the writer's namespace and exports them through a second,
// read-only journal on the same folder, so an export sees only what the writer has stored.
class JournalNamespaceExportTest : public testing::JournalNamespaceFixture {
 protected:
  JournalNamespace& ns() { return *namespace_; }

  // Exports `entry` (with `historical`, the local version it names) through a read-only journal of
  // the folder, as the app does, and returns the snapshot and the bytes of the published file.
  std::pair<ExportSnapshot, Bytes> exported(const FileEntry& entry, bool includingDeleted = false,
                                            bool historical = false) {
    // Each call gets a new number, so a refused export cannot be mistaken for the file of an
    // earlier one.
    const std::filesystem::path destination = out_ / ("export" + std::to_string(++exports_));
    ExportSnapshot snapshot;
    {
      auto reader = MutationJournal::openReader(folder(), identity_, drive_);
      JournalNamespace view(*reader, clock_);
      FileExportStage stage(destination);
      snapshot = view.stageExport(entry, stage, includingDeleted, historical);
      // The journal is needed only for staging. The cloud ranges are copied after it is closed,
      // from the snapshot alone.
      reader->close();
      FileRangeCopy::copy(
          snapshot.remoteRanges,
          [&](std::int64_t offset, std::int64_t length, std::stop_token) {
            // The base is dereferenced unchecked: a file created locally has no base, but it has
            // no remote ranges to fetch either.
            return client_->readRanges(*snapshot.base, offset, length, true);
          },
          [&](std::int64_t offset, Bytes bytes) { stage.write(bytes, offset); });
      // Publishing comes last, when local and cloud bytes are both in the stage. A failure before
      // this point leaves the block without a published file.
      stage.publish(entry);
    }
    std::ifstream in(destination, std::ios::binary);
    return {snapshot, Bytes(std::istreambuf_iterator<char>(in), {})};
  }

  testing::TemporaryDirectory out_;
  int exports_ = 0;
};

TEST_F(JournalNamespaceExportTest, TheStagedFileHoldsTheSavedBytesOverTheCloudVersion) {
  struct Case {
    const char* name;
    std::int64_t cloudSize;  // 0: created locally
    // Applies the local changes to the node of `inode` and to `model`.
    std::function<void(JournalNamespace&, const std::string& inode, Bytes& model)> change;
    // The ranges still to be fetched from the cloud, each as a start and an exclusive end, not a
    // start and a length.
    std::vector<Range> remote;
  };
  // Applies the same write to the journal and to the model. Growing the model fills with zeros,
  // which is also what a gap before the offset must read as.
  const auto write = [](JournalNamespace& ns, const std::string& inode, Bytes& model,
                        std::int64_t offset, const Bytes& bytes) {
    ns.localWrite(inode, offset, bytes);
    if (model.size() < static_cast<std::size_t>(offset) + bytes.size()) {
      model.resize(static_cast<std::size_t>(offset) + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
  };
  const auto truncate = [](JournalNamespace& ns, const std::string& inode, Bytes& model,
                           std::int64_t length) {
    ns.localTruncate(inode, length);
    model.resize(static_cast<std::size_t>(length));
  };
  const std::int64_t big = 8 * kMiB + 4099;
  const std::vector<Case> cases = {
      {"one write in the middle of a file over 8 MiB",
       big,
       [&](auto& ns, const auto& inode, Bytes& model) {
         // The 100 local bytes split the cloud file in two: up to 5242880, and from 5242980 to its
         // end at 8392707.
         write(ns, inode, model, 5 * kMiB, testing::pattern(0, 100, 7));
       },
       {{0, 5 * kMiB}, {5 * kMiB + 100, big}}},
      {"created and written locally",
       0,
       [&](auto& ns, const auto& inode, Bytes& model) {
         write(ns, inode, model, 0, testing::pattern(0, 3000, 1));
       },
       {}},
      {"truncated to nothing and written again",
       5000,
       [&](auto& ns, const auto& inode, Bytes& model) {
         // Cutting to zero discards all cloud bytes, so nothing is fetched although the file still
         // has a cloud base.
         truncate(ns, inode, model, 0);
         write(ns, inode, model, 0, testing::pattern(0, 10, 2));
       },
       {}},
      {"a write past the end leaves a gap of zeros",
       1000,
       [&](auto& ns, const auto& inode, Bytes& model) {
         // The file ends at 2010. Only its first 1000 bytes come from the cloud; 1000 to 2000 are
         // zeros and must not be requested.
         write(ns, inode, model, 2000, testing::pattern(0, 10, 3));
       },
       {{0, 1000}}},
      {"cut short and lengthened again",
       5000,
       [&](auto& ns, const auto& inode, Bytes& model) {
         // Bytes 100 to 3000 must be zeros, not the cloud bytes that once stood there, so only the
         // first 100 are fetched.
         truncate(ns, inode, model, 100);
         truncate(ns, inode, model, 3000);
       },
       {{0, 100}}},
  };
  ASSERT_TRUE(browse("/"));
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = "/f" + std::to_string(++index);
    Bytes model = testing::pattern(0, c.cloudSize);
    if (c.cloudSize > 0) {
      service().model().addFile(drive_, path, model);
      // The new cloud file has to be listed before the namespace has a node that localEntry can
      // find.
      ASSERT_TRUE(browse("/"));
    } else {
      ns().localCreate(path, false);
    }
    const std::string inode = ns().localEntry(path).inode;
    c.change(ns(), inode, model);
    const auto [snapshot, bytes] = exported(ns().localEntry(path));
    // The ranges are checked as well as the bytes, since fetching too much and overwriting it
    // would still give the right file.
    EXPECT_EQ(snapshot.remoteRanges, c.remote) << c.name;
    EXPECT_EQ(snapshot.base.has_value(), c.cloudSize > 0) << c.name;
    EXPECT_TRUE(bytes == model) << c.name;
  }
}

TEST_F(JournalNamespaceExportTest, AStaleRemovedOrFolderEntryIsRefused) {
  service().model().addFolder(drive_, "/folder");
  service().model().addFile(drive_, "/f", bytesOf("cloud"));
  ASSERT_TRUE(browse("/"));
  // Taken before the write, so it names a version that is no longer current and must be refused
  // with 412.
  const FileEntry before = ns().localEntry("/f");
  const FileEntry after = ns().localWrite(before.inode, 0, bytesOf("LOCAL!"));
  EXPECT_KESSA_FAILURE(exported(before), 412, NamespaceExport::kChanged);
  EXPECT_KESSA_FAILURE(exported(ns().localEntry("/folder")), 400, NamespaceExport::kFolder);

  ns().localDelete(after.inode);
  const FileEntry removed = ns().localEntry(after.inode, true);
  EXPECT_KESSA_FAILURE(exported(removed), 404, NamespaceStore::kNotFound);
  // The six local bytes cover all five of the cloud's, so the result is purely local. A removed
  // file is exported only when the caller asks for deleted ones.
  EXPECT_EQ(textOf(exported(removed, true).second), "LOCAL!");
  // The refused exports left nothing behind: only the one that succeeded has a file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()), {}), 1);
}

// A local version is rebuilt from the changes up to its own, on the cloud version underneath,
// also for a file removed since; once its change is no longer pending it cannot be exported.
TEST_F(JournalNamespaceExportTest, AnEarlierLocalVersionIsExportedAsItWasSaved) {
  const Bytes cloud = testing::pattern(0, 9 * kMiB);
  service().model().addFile(drive_, "/f", cloud);
  ASSERT_TRUE(browse("/"));
  const std::string inode = ns().localEntry("/f").inode;
  // Four changes are queued and none replayed. Newest first, versions[3] is this write, [2] the
  // truncation, [1] the rename and [0] the deletion.
  ns().localWrite(inode, 4 * kMiB, bytesOf("first"));
  ns().localTruncate(inode, 100);
  ns().localRename(inode, "/g");
  ns().localDelete(inode);
  const FileEntry removed = ns().localEntry(inode, true);
  const std::vector<LocalFileVersion> versions =
      ns().fileHistory(removed, std::nullopt).changes;  // newest first
  ASSERT_EQ(versions.size(), 4u);

  Bytes first = cloud;
  std::copy_n("first", 5, first.begin() + 4 * kMiB);
  const auto [snapshot, bytes] = exported(versions[3].entry, true, true);
  // The five written bytes leave two cloud ranges, although the later truncation to 100 would have
  // dropped most of them. Later changes must not affect an earlier version.
  EXPECT_EQ(snapshot.remoteRanges, (std::vector<Range>{{0, 4 * kMiB}, {4 * kMiB + 5, 9 * kMiB}}));
  EXPECT_TRUE(bytes == first);
  // The rename comes after the truncation, so this version holds just the first 100 cloud bytes.
  EXPECT_TRUE(exported(versions[1].entry, true, true).second ==
              Bytes(cloud.begin(), cloud.begin() + 100));

  // Without a head the entry does not say which change it belongs to, and with a wrong size it
  // contradicts the change it names. Both are refused with 412.
  FileEntry headless = versions[3].entry;
  headless.head.reset();
  EXPECT_KESSA_FAILURE(exported(headless, true, true), 412, NamespaceExport::kRefreshHistory);
  FileEntry otherSize = versions[3].entry;
  otherSize.size += 1;
  EXPECT_KESSA_FAILURE(exported(otherSize, true, true), 412, NamespaceExport::kRefreshHistory);
  // Once the queue is committed, the very entry that was exported above is refused.
  replayUntilIdle();
  EXPECT_KESSA_FAILURE(exported(versions[3].entry, true, true), 412,
                       NamespaceExport::kRefreshHistory);
}

}  // namespace
}  // namespace kessa
