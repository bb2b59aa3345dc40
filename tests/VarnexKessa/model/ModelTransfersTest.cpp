#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/model/ModelTransfers.h"

namespace varnex {
namespace {

// What a follower of the slot hears through a download's panel, a job's progress, its end and
// an offline job after it: the fact changes only when the slot is taken or freed.
TEST(ModelTransfersTest, TheSlotInUseChangesOnlyWhenThePanelOrAJobTakesOrFreesIt) {
  ModelTransfers transfers;
  EXPECT_FALSE(transfers.slotInUse.get());
  std::vector<bool> heard;
  Subscription following =
      transfers.slotInUse.subscribe([&](bool inUse) { heard.push_back(inUse); });

  struct Step {
    const char* what;
    std::function<void()> change;
    bool inUse;
  };
  const Step steps[] = {
      {"a download's panel opens", [&] { transfers.choosingDownload.set(true); }, true},
      {"the chosen download starts before the panel's flag drops",
       [&] {
         transfers.fileExport.set(FileExportState{"a", "Report", 10, 0, false});
       },
       true},
      {"the panel closes while the job runs", [&] { transfers.choosingDownload.set(false); }, true},
      {"progress",
       [&] {
         transfers.fileExport.set(FileExportState{"a", "Report", 10, 4, false});
       },
       true},
      {"the job's outcome is said", [&] { transfers.fileExportMessage.set("Saved Report"); }, true},
      {"the job ends", [&] { transfers.fileExport.set(std::nullopt); }, false},
      {"imports run beside it: not the slot", [&] { transfers.activeTransfers.set(2); }, false},
      {"an offline job",
       [&] {
         transfers.fileExport.set(FileExportState{"b", "a", 1, 0, true});
       },
       true},
      {"it ends", [&] { transfers.fileExport.set(std::nullopt); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(transfers.slotInUse.get(), step.inUse);
  }
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

kessa::OfflineCopy copyOf(std::string drive, std::string inode, std::string path) {
  kessa::OfflineCopy copy;
  copy.entry.drive = std::move(drive);
  copy.entry.inode = std::move(inode);
  copy.entry.path = std::move(path);
  return copy;
}

// An entry finds its copy by drive and inode first (a renamed file keeps its copy), else by its
// path on the same drive (a file the service replaced under a new inode).
TEST(ModelTransfersTest, AnEntryFindsItsCopyByInodeElseByPathOnItsDrive) {
  ModelTransfers transfers;
  std::map<std::string, kessa::OfflineCopy> copies;
  for (const kessa::OfflineCopy& copy :
       {copyOf("a", "1", "/plans/roadmap.pdf"), copyOf("a", "2", "/notes.txt"),
        copyOf("b", "1", "/other.txt")}) {
    copies.emplace(copy.id(), copy);
  }
  transfers.offlineCopies.set(copies);

  struct Case {
    const char* what;
    kessa::FileEntry entry;
    std::optional<std::string> found;  // the copy's path
  };
  const Case cases[] = {
      {"its inode, renamed", copyOf("a", "1", "/plans/renamed.pdf").entry, "/plans/roadmap.pdf"},
      {"the inode on another drive", copyOf("b", "1", "/plans/roadmap.pdf").entry, "/other.txt"},
      {"replaced under a new inode", copyOf("a", "9", "/notes.txt").entry, "/notes.txt"},
      {"the path on another drive", copyOf("c", "9", "/notes.txt").entry, std::nullopt},
      {"neither", copyOf("a", "9", "/new.txt").entry, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<kessa::OfflineCopy> copy = transfers.offlineCopy(c.entry);
    EXPECT_EQ(copy ? std::optional<std::string>(copy->entry.path) : std::nullopt, c.found);
  }
}

}  // namespace
}  // namespace varnex
