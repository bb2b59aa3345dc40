#include "KessaCore/saved/JournalConflictRecovery.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/namespace/JournalNamespace.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/recovery/KeepBothManifest.h"
#include "KessaCore/recovery/KeepBothRecoveryFolder.h"
#include "KessaCore/saved/CloudRangeFill.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Cancelled.h"

namespace kessa {
namespace {

using Member = JournalConflictPlan::Member;
// keepBoth is handed the journal copy in "Journal/", so the plan's room check counts clones.
constexpr JournalNamespace::CopySource kSource = JournalNamespace::CopySource::journalCopy;

// A second close after a failure: its own failure would hide the first.
void closeQuietly(MutationJournal& journal) {
  try {
    journal.close();
  } catch (...) {
  }
}

// One run on an open journal, from the plan to the journal update.
class Run {
 public:
  Run(MutationJournal& journal, KessaClient& client, std::string drive, const Uuid& change,
      const RecoveredPaths::UuidSource& uuid, std::stop_token stop)
      : journal_(journal),
        ns_(journal),
        client_(client),
        drive_(std::move(drive)),
        change_(change),
        uuid_(uuid),
        stop_(std::move(stop)) {}

  RecoveredConflict perform(const std::filesystem::path& directory, const std::string& identity,
                            const std::filesystem::path& recoveryRoot) {
    plan_ = ns_.conflictPlan(change_, kSource);
    folder_.emplace(KeepBothRecoveryFolder::create(recoveryRoot, uuid_));
    folder_->saveJournal(directory, identity, drive_);
    loadFolders();
    folder_->createFilesFolder();
    archive();
    // Written before the journal changes, so a failed update leaves a manifest that claims
    // nothing was queued.
    const KeepBothManifest manifest(items_);
    folder_->writeManifest(manifest.text(/*queued=*/false));
    folder_->makeDurable(copies_, folders_);
    Cancelled::check(stop_);
    const std::vector<FileEntry> recovered = update();
    folder_->writeManifest(manifest.text(/*queued=*/true));
    journal_.close();
    return {.files = topMost(recovered), .archive = folder_->folder()};
  }

 private:
  // Merges the complete listing of every folder the plan names unloaded.
  void loadFolders() {
    plan_ = JournalConflictRecovery::loadFolders(
        std::move(plan_),
        [&](const FileEntry& folder) {
          const std::optional<FileEntry> base = ns_.remoteEntry(folder.inode);
          if (!base) {
            throw KessaFailure(KessaFailure::kInvalidData,
                               JournalConflictRecovery::kNoCloudIdentity);
          }
          ns_.completeRecoveryDirectory(
              folder, client_.call(FileProcedures::directorySnapshot(drive_, base->inode), stop_));
          return ns_.conflictPlan(change_, kSource);
        },
        stop_);
  }

  // Copies every member of the plan's files into the folder, in plan order.
  void archive() {
    const std::vector<Member> files = plan_.files();
    std::vector<Member> live;
    for (const Member& member : files) {
      if (!member.deleted) live.push_back(member);
    }
    const RecoveredPaths::PathMap destinations = RecoveredPaths::drivePaths(plan_.uploads(), uuid_);
    const RecoveredPaths::PathMap places = RecoveredPaths::recoveryPlaces(live);
    for (std::size_t i = 0; i < files.size(); ++i) {
      Cancelled::check(stop_);
      const FileEntry& entry = files[i].entry;
      const auto place = places.find(entry.inode);
      const std::string name = place != places.end()
                                   ? place->second
                                   : "Removed/" + std::to_string(i + 1) + "/" + entry.name();
      const std::filesystem::path target = folder_->prepare(name);
      std::string checksum;
      if (entry.isDirectory()) {
        folder_->createFolderCopy(target);
      } else {
        checksum = copyFile(entry, target);
      }
      KeepBothRecoveryFolder::synchronize(target.parent_path(), /*directory=*/true);
      const auto destination = destinations.find(entry.inode);
      std::optional<std::string> recoveredPath;
      if (destination != destinations.end()) recoveredPath = destination->second;
      files_.push_back(
          {.entry = entry, .source = target, .checksum = checksum, .destination = recoveredPath});
      items_.push_back(
          {.entry = entry, .localFile = name, .sha256 = checksum, .recoveredPath = recoveredPath});
      copies_.push_back(target);
      folders_.push_back(entry.isDirectory());
    }
  }

  // The file as the journal shows it, at `target` with mode 0600 and its saved time and
  // extended attributes; returns the SHA-256 of its bytes.
  std::string copyFile(const FileEntry& entry, const std::filesystem::path& target) {
    FileExportStage stage(target);
    const ExportSnapshot snapshot = ns_.stageExport(entry, stage, /*includingDeleted=*/true,
                                                    /*historical=*/false, stop_);
    CloudRangeFill::fill(
        snapshot, stage, client_, JournalConflictRecovery::kCloudVersionUnavailable,
        [](std::int64_t) {}, stop_);
    std::string checksum = stage.checksum(stop_);
    // The manifest keeps the saved mode; the copy is private whatever it was.
    FileEntry published = entry;
    published.mode = 0600;
    stage.publish(published, stop_);
    return checksum;
  }

  // Queues the copies in the journal and drops the blocked chain; returns the copies' entries.
  std::vector<FileEntry> update() {
    loadRootWhenMissing();
    std::vector<FileEntry> cloud;
    for (const std::string& path : plan_.paths) {
      try {
        cloud.push_back(client_.call(FileProcedures::statPath(drive_, path), stop_));
      } catch (const KessaFailure& failure) {
        // Gone from the cloud: nothing to bring back at that path.
        if (!failure.is(KessaFailure::kNotFound)) throw;
      }
    }
    return ns_.keepBoth(change_, plan_, files_, cloud, folder_->journalFolder(), stop_);
  }

  // The keep-both step merges the cloud entries under the root, which must be listed first.
  void loadRootWhenMissing() {
    try {
      ns_.inspectFiles("/", /*recursive=*/false);
      return;
    } catch (const KessaFailure& failure) {
      if (!failure.is(KessaFailure::kNotFound) && !failure.is(KessaFailure::kUnavailable)) throw;
    }
    const FileEntry root = client_.call(FileProcedures::statPath(drive_, "/"), stop_);
    const std::vector<FileEntry> children =
        client_.call(FileProcedures::list(drive_, "/", ""), stop_);
    ns_.remember(children, root);
  }

  // `entries` without those inside another of them that is a folder.
  static std::vector<FileEntry> topMost(const std::vector<FileEntry>& entries) {
    std::vector<FileEntry> result;
    for (const FileEntry& entry : entries) {
      bool inside = false;
      for (const FileEntry& other : entries) {
        if (other.isDirectory() && entry.path.starts_with(other.path + "/")) inside = true;
      }
      if (!inside) result.push_back(entry);
    }
    return result;
  }

  MutationJournal& journal_;
  JournalNamespace ns_;
  KessaClient& client_;
  const std::string drive_;
  const Uuid change_;
  const RecoveredPaths::UuidSource& uuid_;
  const std::stop_token stop_;

  JournalConflictPlan plan_;
  std::optional<KeepBothRecoveryFolder> folder_;
  std::vector<JournalRecoveryFile> files_;
  std::vector<KeepBothManifest::Item> items_;
  std::vector<std::filesystem::path> copies_;
  std::vector<bool> folders_;
};

}  // namespace

JournalConflictPlan JournalConflictRecovery::loadFolders(JournalConflictPlan plan,
                                                         const LoadFolder& load,
                                                         std::stop_token stop) {
  std::set<std::string> loaded;
  for (std::vector<FileEntry> unloaded = plan.unloadedDirectories(); !unloaded.empty();
       unloaded = plan.unloadedDirectories()) {
    Cancelled::check(stop);
    if (!loaded.insert(unloaded.front().inode).second) {
      throw KessaFailure(KessaFailure::kInvalidData, kFolderNotLoaded);
    }
    plan = load(unloaded.front());
  }
  return plan;
}

RecoveredConflict JournalConflictRecovery::keepBoth(const std::filesystem::path& directory,
                                                    KessaClient& client, const std::string& drive,
                                                    const Uuid& change,
                                                    const std::filesystem::path& recoveryRoot,
                                                    std::stop_token stop,
                                                    const RecoveredPaths::UuidSource& uuid) {
  const std::string identity = client.journalIdentity(drive);
  const std::unique_ptr<MutationJournal> journal =
      MutationJournal::openWriter(directory, identity, drive, MutationJournal::kDriveQuotas);
  try {
    CloudJournalTransport transport(client);
    transport.verifySupport(stop);
    transport.verifyCloneSupport(stop);
    Run run(*journal, client, drive, change, uuid, stop);
    return run.perform(directory, identity, recoveryRoot);
  } catch (...) {
    closeQuietly(*journal);
    throw;
  }
}

}  // namespace kessa
