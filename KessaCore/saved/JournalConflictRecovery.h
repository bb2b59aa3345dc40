// Keep-both recovery of one saved change that the service refused because the cloud version
// moved on: the local versions of every file and folder of the change's conflict group are
// archived in a new recovery folder (KeepBothRecoveryFolder) with a copy of the journal, then
// queued again in the drive's journal under new names beside the cloud versions
// (RecoveredPaths), and the blocked chain is dropped in the same journal transaction
// (JournalNamespace::keepBoth). The app runs it while the drive is not mounted: it holds the
// journal's "writer.lock" from start to end, so it fails at once while a journal host serves
// the drive, and no journal host can open the journal while it runs.
//
// What the recovery folder holds on each way out:
//   refused before the folder exists   nothing is made
//   failure while archiving            "Journal/" and the copies made so far; no manifest
//   failure after archiving            every copy and "recovery.json" listing all of them as
//                                      archived only, without recovered paths
//   success                            the same, "recovery.json" replaced atomically once the
//                                      journal holds the copies: queued items carry their
//                                      recovered paths (should that replacement fail, its
//                                      failure is thrown with the journal update committed)
// The journal's saved changes change only in the final journal transaction; before it a
// failure leaves the blocked chain and every saved change in place (listings the recovery
// loaded stay merged), and the user may run the recovery again, which makes a new folder.
//
// Stateless; blocks its thread for the whole run. Runs at most once per journal at a time
// (the writer lock refuses a second).
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "KessaCore/recovery/JournalConflictPlan.h"
#include "KessaCore/recovery/RecoveredConflict.h"
#include "KessaCore/recovery/RecoveredPaths.h"
#include "platform/Uuid.h"

namespace kessa {

class KessaClient;

class JournalConflictRecovery {
 public:
  // Loads a folder (the journal merges its listing) and returns the fresh plan.
  using LoadFolder = std::function<JournalConflictPlan(const FileEntry& folder)>;

  static constexpr const char* kNoCloudIdentity = "The saved folder has no cloud identity.";
  static constexpr const char* kCloudVersionUnavailable =
      "The original cloud version is unavailable.";
  static constexpr const char* kFolderNotLoaded =
      "The saved folder could not be loaded completely. Your original changes are preserved.";

  // Recovers the blocked change `change` of `drive`, whose journal folder is `directory`,
  // archiving into a new folder "<recoveryRoot>/<UUID>" (the root is made when missing, 0700),
  // and returns the top-most recovered entries with that folder. `uuid` names the folder and
  // each recovered root (tests pass a predictable source). Nothing is returned before the
  // journal update is committed and the journal closed; the journal is closed on every way out.
  //
  // Throws, in the order of the run: MutationJournal::openWriter's failures (409 "This drive's
  // local journal is already in use." while a journal host holds it); the capability check's
  // (CloudJournalTransport::verifySupport, then 501 JournalTransport::kNoCloneSupport);
  // JournalNamespace::conflictPlan's (409 NamespaceConflictPlan::kNotWaiting unless `change` is
  // the blocked head, 507 kNoRoom); KeepBothRecoveryFolder::create's (403 kIrregularRoot for a
  // root that is a symbolic link or no folder); saveJournal's; for each folder the plan names
  // unloaded, 422 kNoCloudIdentity without a cloud version, the client's failures of
  // "directory_snapshot" and the namespace's of the merge, and 422 kFolderNotLoaded when a
  // merged folder comes back unloaded; 507 KeepBothRecoveryFolder::kFilesNotCreated; for each
  // archived member the folder's and the stage's failures, stageExport's, 422
  // kCloudVersionUnavailable when cloud bytes are needed but no cloud version is known, and the
  // client's range reads' failures; the manifest's and the durability's (507
  // KeepBothRecoveryFolder::kNotDurable); the client's failures of "stat" and "list" (a "stat"
  // of a plan path answered with 404 skips that path); JournalNamespace::keepBoth's (409
  // NamespaceKeepBoth::kNameTaken, 412 kPlanChanged, ...); the journal's close. Cancelled at the
  // checks before each folder load, each archived member and the journal update.
  static RecoveredConflict keepBoth(
      const std::filesystem::path& directory, KessaClient& client, const std::string& drive,
      const Uuid& change, const std::filesystem::path& recoveryRoot, std::stop_token stop = {},
      const RecoveredPaths::UuidSource& uuid = [] { return Uuid::random(); });

  // The loading step of keepBoth: while `plan` names unloaded folders, loads the first one and
  // takes the plan `load` returns; returns the first plan that names none. Throws Cancelled
  // before each load, 422 kFolderNotLoaded when a folder already loaded is named again (its
  // listing did not take, and loading it again would never end), and what `load` throws.
  static JournalConflictPlan loadFolders(JournalConflictPlan plan, const LoadFolder& load,
                                         std::stop_token stop);
};

}  // namespace kessa
