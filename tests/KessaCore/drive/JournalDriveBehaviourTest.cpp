// The file behaviour suite run against the journal drive directly, with uploads going on
// beside it, and the service holding the same tree once the queue is done.
#include <gtest/gtest.h>

#include "KessaCore/namespace/NamespaceOperations.h"
#include "KessaCore/namespace/NamespaceStore.h"
#include "tests/KessaCore/drive/JournalDriveFixture.h"
#include "tests/support/FileBehaviourSuite.h"

namespace kessa {
namespace {

using testing::FileBehaviourTarget;
using testing::JournalDriveFixture;

// The suite's calls on a journal drive, by path.
class DriveTarget final : public FileBehaviourTarget {
 public:
  // Keeps only a reference, so the drive must outlive the target.
  explicit DriveTarget(JournalDrive& drive) : drive_(drive) {}

  void create(const std::string& path, bool folder) override { drive_.create(path, folder); }
  void write(const std::string& path, std::int64_t offset, const std::string& bytes) override {
    // The path is resolved to an inode on every call, so a rename in between is followed. A
    // missing path already fails in that lookup, before the write is tried.
    drive_.write(inode(path), offset, bytesOf(bytes));
  }
  void truncate(const std::string& path, std::int64_t length) override {
    drive_.truncate(inode(path), length);
  }
  void rename(const std::string& from, const std::string& to, bool replace) override {
    std::optional<std::string> replacing;
    // Replacing names the destination by its inode, so it has to exist; otherwise this lookup
    // throws and nothing is renamed.
    if (replace) replacing = inode(to);
    drive_.rename(inode(from), to, replacing);
  }
  void remove(const std::string& path) override { drive_.remove(inode(path)); }
  std::vector<std::string> list(const std::string& path) override {
    std::vector<std::string> names;
    for (const auto& child : drive_.list(inode(path))) {
      // Keeps what follows the last slash: "/a/b.txt" becomes "b.txt". The drive's order is kept.
      names.push_back(child.path.substr(child.path.rfind('/') + 1));
    }
    return names;
  }
  std::string read(const std::string& path) override {
    // Inode and size come from one lookup, so the read spans the whole file as that entry
    // describes it.
    const FileEntry entry = drive_.entryAt(path);
    return textOf(drive_.readForMount(entry.inode, 0, entry.size));
  }
  // The failure must not be null. The unqualified names returned here are the suite's own
  // outcomes. An unmatched message is returned as it stands, so it shows up in the comparison, and
  // an exception of another type passes through to the caller.
  std::string outcomeOf(std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const KessaFailure& kessa) {
      if (kessa.is(KessaFailure::kNotFound)) return kNotFound;
      if (kessa.message() == NamespaceOperations::kDestinationExists) return kExists;
      if (kessa.message() == NamespaceOperations::kNotEmpty) return kNotEmpty;
      return kessa.message();
    }
  }

 private:
  std::string inode(const std::string& path) { return drive_.entryAt(path).inode; }

  JournalDrive& drive_;
};

class JournalDriveBehaviourTest : public JournalDriveFixture {};

TEST_F(JournalDriveBehaviourTest, TheFileBehaviourSuitePassesAndTheServiceEndsTheSame) {
  JournalDrive& drive = started(options());
  DriveTarget target(drive);
  testing::runFileBehaviourSuite(target);
  // Waits up to 20 seconds and stops the test on failure, because the service's tree is only worth
  // comparing once the uploads are committed.
  ASSERT_TRUE(testing::eventually([&] { return drive.status().remotelyCommitted(); }, 20))
      << "the queue did not finish";
  // Read from the service's model rather than through the drive, which could answer from its own
  // tree.
  const Json uploaded = service().model().entry(driveId_, "/doc.txt");
  EXPECT_EQ(uploaded.at("size"), 1);
  EXPECT_EQ(textOf(service().model().readContent({{"drive", driveId_},
                                                  {"inode", uploaded.at("inode")},
                                                  {"offset", "0"},
                                                  {"length", "1"}})),
            "B");
}

}  // namespace
}  // namespace kessa
