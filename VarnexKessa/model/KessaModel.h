// The app's one model: the session with the service (the session part, ModelSession), the drives
// and their mounts (the catalog part, ModelCatalog), the downloads, offline copies and imports
// (the transfers part, ModelTransfers), the changes saved on this computer (the saved part,
// ModelSavedChanges), the network policy, traffic and content cache (the network part,
// ModelNetwork), the operation in progress with its status and error and what the surfaces are
// asked to show (the surfaces part, ModelSurfaces), and the polling loop that keeps them current.
// It owns its parts and runs the operations that change them; views read a part's values and
// derived facts. Every observed field notifies its observers (the views) when it changes; every
// field is read and written on the main executor only, and every operation runs there: slow work
// (the client, the stores, the helper programs, file reads) runs on the workers and posts back, and
// each operation checks after an await that its result still applies (the same client object, the
// same connectionRevision, closingConnection unset), dropping it quietly otherwise. Building the
// model touches no file, network or secret; the stores over the support folder are built on first
// use. Operations returning MainTask are started by the caller (run() keeps a task the caller does
// not hold); the others return at once.
//
// Destroying the model abandons its tasks and forgets its controllers: nothing is unmounted and no
// helper is stopped. The services must outlive the model.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/history/UploadedFileHistory.h"
#include "KessaCore/drive/MountedDirectoryReader.h"
#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/records/Drive.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/FileVersion.h"
#include "KessaCore/recovery/DriveSearchResults.h"
#include "KessaCore/recovery/RecoveredConflict.h"
#include "KessaCore/recovery/SavedDriveChanges.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/model/AppUpdates.h"
#include "VarnexKessa/model/ModelCatalog.h"
#include "VarnexKessa/model/ModelNetwork.h"
#include "VarnexKessa/model/ModelRecords.h"
#include "VarnexKessa/model/ModelSavedChanges.h"
#include "VarnexKessa/model/ModelServices.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/model/ModelSurfaces.h"
#include "VarnexKessa/model/ModelTransfers.h"
#include "VarnexKessa/model/PreviewPipeline.h"
#include "VarnexKessa/signin/Credentials.h"

namespace varnex {

// What the shell gives the model besides its services.
struct ModelOptions {
  // Each initialised here, so that any of them may be given alone. None: in turn
  // DefaultPaths::supportFolder(), the helpers' folder of the program's install
  // layout (InstallLayout), DefaultPaths::mountRoot().
  std::optional<std::filesystem::path> supportDirectory = std::nullopt;
  std::optional<std::filesystem::path> nativeHelperDirectory = std::nullopt;
  std::optional<std::filesystem::path> mountRoot = std::nullopt;
  // Removes the stored credential of an endpoint; none: Credentials::remove over the services'
  // secret store. Throws the store's failure.
  std::function<void(const std::string& endpoint)> removeCredential = {};
};

class KessaModel {
 public:
  // Texts of the model (the mount states are the catalog's).
  static constexpr const char* kInterrupted =
      "Connection interrupted. Reconnect to resume your saved changes.";
  static constexpr const char* kDefaultDriveName = "Varnex Kessa";
  static constexpr const char* kPolicyFileName = "network-policy.json";
  // Settings keys (docs/app-settings.md); stored: never change.
  static constexpr const char* kNetworkPolicyKey = "networkPolicy";
  static constexpr const char* kEndpointKey = "endpoint";
  static constexpr const char* kMountedDrivesKey = "mountedDrives.";
  static constexpr const char* kSetupCompletedKey = "setupCompleted";
  // True once the user acknowledged where the status panel is on a desktop without a tray.
  static constexpr const char* kStatusPanelNoticeKey = "statusPanelNoticeShown";
  // The polling loop's pace, in seconds.
  static constexpr double kTick = 2;
  static constexpr double kIdleInterval = 15;
  static constexpr double kOfflineRefreshInterval = 60;
  // The largest per-drive file read by the network sample, and mount.json by
  // existingMountedCredential.
  static constexpr std::int64_t kMaximumSampleFile = 1 << 20;
  static constexpr std::int64_t kMaximumMountFile = 262144;
  // Start-up's sources of the endpoint and the token (docs/app-settings.md).
  static constexpr const char* kEndpointVariable = "KESSA_ENDPOINT";
  static constexpr const char* kTokenFileVariable = "KESSA_TOKEN_FILE";
  // The last choice of start-up in builds with the loopback default (test builds), and of a new
  // sign-in (and of start-up in release builds).
  static constexpr const char* kDevelopmentEndpoint = "http://127.0.0.1:8790";
  static constexpr const char* kHostedEndpoint = "https://service.varnex-kessa.com";
  // The largest token file read; a larger one is not read at all.
  static constexpr std::int64_t kMaximumTokenFile = 65536;
  static constexpr const char* kUnverifiedAccount =
      "The server could not verify this account. Please try signing in again.";
  // A connection whose key the service refuses (401 or 403 to its first request).
  static constexpr const char* kKeyRefused =
      "The server refused this access key. Paste the whole key again, or create a new one.";

  KessaModel(ModelServices& services, ModelOptions options = {});
  // Once connected, waits for the import queue's transfers to end (ImportQueue::prepareForQuit),
  // since they send through the client that goes with the model.
  ~KessaModel();
  KessaModel(const KessaModel&) = delete;
  KessaModel& operator=(const KessaModel&) = delete;

  // Observed fields, in the order the views know them.
  // The session with the service.
  ModelSession session;
  // The drives and their mounts.
  ModelCatalog catalog;
  // Downloads, exports, offline copies and imports.
  ModelTransfers transfers;
  // The changes saved on this computer.
  ModelSavedChanges saved;
  // The network policy, traffic and recent uploads, and the content cache.
  ModelNetwork network;
  // The operation in progress, its status and error, and what the surfaces are asked to show.
  ModelSurfaces surfaces{transfers};

  const AppUpdates& updates() const { return updates_; }
  // The main executor the model lives on, where views leave work for later too.
  MainExecutor& executor() { return services_.executor; }
  // The app's one import queue (its connection is the session's importClient()).
  kessa::ImportQueue& imports() { return services_.imports; }
  AppUpdates& updates() { return updates_; }

  // The folders: the support folder, its policy file, the mount root and the helper folder.
  std::filesystem::path supportFolder() const;
  std::filesystem::path policyURL() const { return supportFolder() / kPolicyFileName; }
  std::filesystem::path mountRoot() const;
  std::filesystem::path helperFolder() const;
  // The stores over the support folder, built at the first call. The saved-changes store is
  // shared with the work still running for the model.
  const std::shared_ptr<kessa::SavedChangesStore>& savedChangesStore();
  kessa::ContentCacheMaintenance& contentCacheMaintenance();
  kessa::PreviewCache& previewCache();

  // Start-up, once after construction: decides mount readiness, the endpoint (the environment,
  // the settings, app.json, the built-in address) and the token (the token file, the stored
  // credential, a drive still mounted), and connects. Never throws; a credential store that
  // cannot be read becomes error.
  MainTask bootstrap();
  // Asks whether drives can be mounted now (the helper, or the file-system modules) and sets
  // mountAvailable and extensionMessage from the answer. Never throws.
  MainTask refreshMountReadiness();
  // Quitting: stops the export, the keep-both recovery and the polling loop and remembers the
  // mounts, ejecting nothing.
  // Throws the import queue's failure, which means the app must not quit yet (closingConnection
  // is false again, the loop still runs and the mounts are not remembered).
  MainTask prepareForQuit();
  // The service address a new sign-in starts from: the settings, app.json, the hosted service.
  // Ignores the environment.
  std::string configuredEndpoint() const;
  // Its first two sources: the address of the last successful connection, and app.json's.
  std::optional<std::string> savedEndpoint() const;
  std::optional<std::string> bundledEndpoint() const { return services_.appInfo.defaultEndpoint; }

  // Browser sign-in: starts one (none while one runs, or while a session is in use that needs no
  // sign-in) and returns at once. Its failures become error, a cancellation nothing; a new
  // session sets accountEmail and calls didSignIn.
  void signIn();
  // Cancels the running sign-in, ending its wait for the browser without an error.
  void cancelSignIn();
  // Installed by the app shell; called on the main thread after a sign-in put a new session in
  // place.
  std::function<void()> didSignIn;

  // Starts `task` and keeps it until it ends (or the model goes).
  void run(MainTask task);

  // State: reloads the catalog of the current client; throws the catalog's failure, changing
  // nothing. A result for a replaced client is dropped.
  MainTask refresh();
  // Runs `action` with busy set, unless busy is set already (then nothing runs); a cancellation
  // becomes status "Cancelled", SavedChangesRequireReview the review prompt, anything else error.
  // Never throws.
  MainTask perform(std::function<MainTask()> action);
  // Whether `surface` shows the error now (surfaces.presentedError); dismissing it on the surface
  // that is not active leaves it set.
  bool presentsError(AppSurface surface) const;
  void dismissError(AppSurface surface);
  void changed(const std::string& drive);

  // Saved changes: reloads saved.savedChanges; never throws (failures become
  // saved.savedChangesIssue).
  MainTask refreshSavedChanges();
  // What a drive holding another account's changes says, with its two ways out.
  static constexpr const char* kOtherAccountChanges =
      "Another account saved changes to this drive on this computer, so it cannot open for this "
      "account. Sign in to that account to upload them, or save a recovery copy of them and "
      "start the drive afresh.";

  // Network: writes the policy files and the setting (failures become error), and samples the
  // mounted drives' uploads and transfer counts.
  void applyNetworkPolicy();
  MainTask sampleNetwork();

  // Connecting: never throws; outcomes land in error, status, busy and showSavedChanges. Without
  // a `binding` it first asks the service for the account's (accountBindingOf), busy meanwhile,
  // so that every way of signing in to one account reaches the same journal identity.
  MainTask connect(std::string endpoint, std::string token, bool persist,
                   std::optional<kessa::JournalAccountBinding> binding);
  // The account binding the service gives `token` at `endpoint` (KessaClient::accountSession);
  // none when it reports no journal realm or cannot be asked. Blocks: off the main thread.
  static std::optional<kessa::JournalAccountBinding> accountBindingOf(const std::string& endpoint,
                                                                      const std::string& token,
                                                                      std::stop_token stop);
  // The binding this computer already keeps for `token` at `endpoint`, for when the service
  // cannot be asked: the stored connection's, else a drive's mount.json's, each only when made
  // for this very token (JournalAccountBinding::validate); none otherwise. Reads files only.
  std::optional<kessa::JournalAccountBinding> keptBindingOf(const std::string& endpoint,
                                                            const std::string& token) const;
  // The credential of a drive still mounted from an earlier run for `endpoint`; none when no
  // drive folder passes every check. Reads files and the mount table only.
  std::optional<Credentials::Connection> existingMountedCredential(
      const std::string& endpoint) const;
  // Cancels the polling loop, if any, and starts a new one.
  void startPolling();
  bool polling() const { return poller_.has_value() && !poller_->done(); }
  // Puts `controller` in place for `drive` as a mount that started, for benchmarks and tests of
  // the polling loop.
  void adoptForTesting(const std::string& drive, std::unique_ptr<IMountController> controller) {
    catalog.mounts_[drive] = std::move(controller);
  }
  // Ticks of the polling loop ended so far (the loop sleeps after each).
  std::int64_t ticksForTesting() const { return ticks_; }

  // Drives and mounts.
  void mountDrive(const std::string& drive, std::optional<std::string> open, bool browse,
                  bool reveal);
  // Opens or reveals `path` (a service path beginning with "/"; none: the root) of a mounted
  // drive. Refuses, doing nothing, a path with an empty, "." or ".." component or one whose
  // result would leave the mount point. When no application opens the item, says so
  // (noApplicationAlert) and shows it in the file manager when the user asks.
  void openMounted(const std::string& drive, std::optional<std::string> path, bool reveal);
  // The alert of an item named `name` that no application opens.
  static Alert noApplicationAlert(const std::string& name);
  void rememberMounts();
  void completeSetup();
  // The user read where the status panel is: not said again (kStatusPanelNoticeKey).
  void acknowledgeStatusPanelNotice();
  void eject(const std::string& drive);
  void renameDrive(const std::string& drive, std::string name);
  void deleteDrive(const kessa::Drive& drive);
  // Creates a drive named `name` (sent as given), selects and mounts it; throws KessaFailure 401
  // without a client and the request's or the reload's failures.
  MainTask createLocation(std::string name);
  void openTerminal(const std::string& drive);

  // Sign-out: ends the session at the service (session tokens only), ejects every drive, removes
  // the stored credential when this app stored it and every mount.json, and clears the session.
  // With a drive mounted it first asks (signOutAlert), and does nothing unless the user confirms.
  // Never throws: a guard's refusal and the work's failure (which stops the work where it is,
  // drives ejected so far staying ejected and the session kept) become error, saved changes the
  // review prompt.
  MainTask signOut();
  static Alert signOutAlert();
  static constexpr const char* kSignOutWhileMounting =
      "Wait for the drive to finish mounting, then sign out.";
  static constexpr const char* kSignOutWhileDownloading =
      "Finish or cancel the download before signing out.";
  static constexpr const char* kSignOutWhileImporting =
      "Finish or cancel imports before signing out.";

  // Saved changes and file history. Each throws the failures below (KessaFailure, not remote)
  // and those of the store, the journal host and the service unchanged; `result` must outlive
  // the task and is written only on success.
  // Releases the blocked change `change` of `drive` for another upload attempt, mounting the
  // drive when it is not mounted. 409 kRetryWhileClosing before the request, 409
  // kRetryConnectionChanged when the client changed meanwhile (the request was written).
  MainTask retrySavedChanges(std::string drive, kessa::Uuid change);
  // Starts `drive` afresh for this account once the recovery copy of another account's changes
  // is saved: sets its journal aside for good (renamed away, then removed), lists the saved
  // changes again and mounts the drive. 409 kStartAfreshRefused while the connection closes, a
  // recovery runs, the drive is mounted or mounting, or its journal is not another account's;
  // the file system's failures (the journal then stays as it was, or gone whole).
  MainTask startDriveAfresh(std::string drive);
  static constexpr const char* kStartAfreshRefused =
      "Only a drive that is not mounted, whose saved changes belong to another account, can "
      "start afresh.";
  // The account identity the journal in `directory` was made for (its journal_identity row).
  // Throws the database's failures, and KessaFailure 422 when it names none.
  static std::string storedIdentity(const std::filesystem::path& directory);
  // Keep-both recovery of the conflicted change `change`: the drive is taken down, the local
  // versions kept in "Recovered Changes/<drive>" and queued again under new names, and the drive
  // mounted again (after a failure only when it was mounted). 409 kRecoverWhileBusy while
  // anything else runs or the drive mounts. Sets busy and recoveringSavedChanges meanwhile.
  MainTask keepBothSavedChanges(std::string drive, kessa::Uuid change,
                                kessa::RecoveredConflict& result);
  // 401 kNotConnected without a client.
  MainTask recoverableFiles(std::string drive, std::vector<kessa::FileEntry>& result);
  // 401 kSignInForHistory without a client.
  MainTask fileHistory(kessa::FileEntry entry, std::optional<std::string> before,
                       kessa::LocalFileHistory& result);
  // The first page of uploaded versions of each uploaded source of `history`. 401
  // kSignInForHistory without a client, 401 kAccountChanged when it changed meanwhile.
  MainTask uploadedFileHistories(kessa::LocalFileHistory history,
                                 std::vector<kessa::UploadedFileHistory>& result);
  // Restores the local version `version` of `current` through the drive's journal host. 401
  // kSignInToRestore, 401 kAccountChanged, 412 kFileChanged when `current` is no longer the file.
  MainTask restoreLocalVersion(kessa::FileEntry version, kessa::FileEntry current,
                               kessa::FileEntry& result);
  // Restores the uploaded `version` of `uploaded` on the service ("restore"). 401
  // kSignInToRestore, 401 kAccountChanged, 409 kPendingBeforeRestore while `localEntry` has
  // changes saved here, 422 kOtherDrive for entries of two drives.
  MainTask restoreUploadedVersion(kessa::FileVersion version, kessa::FileEntry uploaded,
                                  kessa::FileEntry localEntry);
  static constexpr const char* kRecovering = "Recovering local file\u2026";
  static constexpr const char* kRetryWhileClosing =
      "Wait for the connection or recovery to finish, then retry.";
  static constexpr const char* kRetryConnectionChanged =
      "The connection changed. Refresh saved changes and try again.";
  static constexpr const char* kRecoverWhileBusy =
      "Finish current transfers before recovering this file.";
  static constexpr const char* kSignInForHistory = "Sign in to view version history.";
  static constexpr const char* kAccountChanged = "The account changed. Reopen version history.";
  static constexpr const char* kSignInToRestore = "Sign in again to restore this file.";
  static constexpr const char* kFileChanged =
      "The file changed. Refresh version history and try again.";
  static constexpr const char* kPendingBeforeRestore =
      "New changes are saved on this device. Finish uploading before restoring an uploaded "
      "version.";
  static constexpr const char* kOtherDrive = "The uploaded file belongs to a different drive.";

  // Content cache settings: one operation at a time (cacheBusy; an operation that finds it set
  // returns at once and is dropped); each reports in cacheNotice and never throws.
  // Reads cacheSettings and cacheUsage.
  MainTask refreshCacheUsage();
  // Empties the cache (offline copies, journals and saved changes are kept), then drops the
  // drives' old ranges from the client's memory and the thumbnails from memory.
  MainTask clearContentCache();
  // The user's limit in bytes (none: automatic); above 1 TiB it is refused.
  MainTask setCacheLimit(std::optional<std::int64_t> bytes);
  // Opens the folder panel; a confirmed folder gets the cache (in "Varnex Kessa Cache" inside it).
  void chooseCacheLocation();
  static constexpr const char* kCacheCleared =
      "Cache cleared. Cloud files and changes waiting to upload have been kept.";
  static constexpr const char* kCacheSaved = "Cache settings saved.";
  static constexpr const char* kCacheUpdateFailed = "Could not update cache settings: ";
  static constexpr const char* kCacheCheckFailed = "Could not check cache usage: ";
  static constexpr const char* kCacheClearFailed = "Some cache data could not be cleared: ";

  // Downloads, exports and drag-out. download() asks for a destination (a folder panel for a
  // folder, which is saved as a new folder named `suggestedName`, else the entry's name, inside
  // the chosen one; a save panel for a file), both starting in the user's Downloads folder, and
  // then runs one export in the transfer slot; it never fails: its refusals are silent (a panel
  // or the slot in use, busy, the connection closing), a name that is not one component is
  // refused in fileExportMessage, and the outcome lands in fileExportMessage (error when the
  // connection changed while the panel was open).
  void download(const kessa::FileEntry& entry, FileExportSource source,
                std::optional<std::string> suggestedName);
  // Saves `entry` as `source` names it to `destination`, reporting to `progress` from the
  // exporters' threads. Throws 401 kNotConnected without a client, 400 kNotCurrentFolder for a
  // folder other than `current`, and the exporters' failures (nothing is published then).
  MainTask downloadFile(kessa::FileEntry entry, std::filesystem::path destination,
                        FileExportSource source, kessa::FileExportObserver progress);
  // The location of `entry` under its drive's mount point, mounting the drive and waiting for it
  // (kDragSleeps sleeps of kDragSleepSeconds at most) when it is not mounted. Throws 409
  // kDragConnectionChanged when `connection` is not (or stops being) the model's client, 503
  // kDragUnavailable when the mount failed, mounting is unavailable or the wait ran out (the
  // mount goes on), 400 kNotOneComponent for a path that would leave the mount point, and
  // kessa::Cancelled.
  MainTask fileURLForDrag(kessa::FileEntry entry, std::shared_ptr<kessa::KessaClient> connection,
                          std::filesystem::path& result);
  // Asks the running download, export or offline job to stop (the download strip's stop); the
  // job ends by itself, freeing the slot with its cancellation text.
  void cancelExport();
  static constexpr double kDragSleepSeconds = 0.2;
  static constexpr int kDragSleeps = 100;
  static constexpr const char* kNotCurrentFolder = "Choose a current folder to download.";
  static constexpr const char* kFolderConnectionChanged =
      "The connection changed. Download the folder again.";
  static constexpr const char* kDragConnectionChanged =
      "The connection changed. Drag the file again.";
  static constexpr const char* kDragUnavailable =
      "This kessa could not open. Check its connection in Settings, then drag again.";
  static constexpr const char* kNotOneComponent =
      "This name cannot be used for a file on this computer.";
  static constexpr const char* kDownloadCancelled = "Download cancelled. Existing files were kept.";

  // Offline copies (transfers.offlineCopies).
  void keepOffline(const kessa::FileEntry& entry);
  void removeOffline(const kessa::FileEntry& entry);
  MainTask refreshOfflineCopies();
  void updateOfflineCopiesIfNeeded(double now);

  // Browsing, search and previews (KessaModelBrowsing.cpp). Each task writes its answer into
  // `result`, which must outlive the task; on a failure it throws and leaves `result` as it was.
  // Every call asks its sources again: the model keeps no listing.
  static constexpr const char* kNotConnected = "Connect your account first.";
  static constexpr const char* kSavedDirectoryGone = "The saved directory is no longer available.";
  // The folder `path` of `drive` (one level, or every entry below it when `recursive`) as saved
  // on this computer by the drive's write journal; none when the drive has no journal. Throws
  // KessaFailure 401 kNotConnected without a client, and the saved-changes store's failures
  // (503 for a journal whose namespace is not built yet).
  MainTask cachedFiles(std::string drive, std::string path, bool recursive,
                       std::optional<std::vector<kessa::FileEntry>>& result);
  // The folder's listing from the journal (read again after a listing through the mounted volume
  // when `refresh` and the drive is mounted), else, offline and one level, its offline copy's
  // saved listing, else the service ("list"; recursive: the search "/", never an offline
  // listing). Throws 401 kNotConnected without a client, 422 kSavedDirectoryGone when the journal
  // vanished across a mounted refresh, and the sources' failures unchanged (the journal's 503
  // unless a mounted refresh answers, the reader's 503/504, the service's 404).
  MainTask browserFiles(std::string drive, std::string path, bool recursive, bool refresh,
                        std::vector<kessa::FileEntry>& result);
  // The journal's matches alone (none without a journal), and the service's search with the
  // journal laid over it, for `started`, the client the caller began with. Both throw
  // kessa::Cancelled when the model's client is not `started` before or after the store's
  // answer (a result of an older connection is never delivered), and the store's failures.
  MainTask cachedSearch(std::string drive, std::string query,
                        std::shared_ptr<kessa::KessaClient> started,
                        std::optional<kessa::DriveSearchResults>& result);
  MainTask searchFiles(std::string drive, std::string query,
                       std::shared_ptr<kessa::KessaClient> started,
                       kessa::DriveSearchResults& result);
  // The preview cache key of `entry` for the current client: the journal identity of its drive,
  // inode, head (empty when none), size and modified time (shortest round-trip decimal, a whole
  // value ending in ".0"), joined by ":". REQUIRES: a client.
  std::string thumbnailKey(const kessa::FileEntry& entry) const;
  // Asks the services' preview pipeline for `entry`'s preview; `done` is called on the main
  // executor exactly once (null: no preview). Returns none, asking nothing and never calling
  // `done`, without a client or a pipeline, for a folder, and for an extension the pipeline does
  // not support. Stopping the returned source gives the request up.
  std::optional<std::stop_source> thumbnail(const kessa::FileEntry& entry,
                                            PreviewPipeline::Done done);

 private:
  // The "mountedDrives." key of the current client's endpoint.
  std::string mountedDrivesKey(const std::string& endpoint) const;
  MountRequest mountRequest(const std::string& drive) const;
  // completeSetup() once a mounted drive is known.
  void markSetupCompleted();
  void setError(const std::exception& failure);
  // Stores `value` under `key` unless it is there already (each write is durable); a failure
  // becomes error.
  template <class T>
  void writeSetting(SettingsStore& store, const std::string& key, const T& value) {
    if (store.get<T>(key) == value) return;
    try {
      store.set(key, value);
    } catch (const std::exception& failure) {
      setError(failure);
    }
  }

  MainTask connectSwitch(std::string endpoint, std::string token, bool persist,
                         std::optional<kessa::JournalAccountBinding> binding, bool renews);
  MainTask pollingLoop();
  MainTask signInTask();
  // Start-up's endpoint: the environment's, else configuredEndpoint's sources, else the build's.
  std::string startupEndpoint() const;
  void mountPass();
  MainTask serviceCheck(bool& ended, double& nextServiceCheck, int& failureCount);
  // Without `ask`, pending saved changes raise no question: they stay on this computer either way.
  MainTask ejectTask(std::string drive, bool ask = true);
  // Ejects each mount whose drive the catalog on show no longer lists (deleted at the service, or
  // gone with a change of connection), asking nothing: the user could neither see nor eject it.
  // A drive mounting or being renamed is left to its own task; after an online listing only. An
  // eject that fails is not tried again on its own: the error names the drive and says why.
  void ejectUnlisted();
  MainTask renameTask(std::string drive, std::string name,
                      std::shared_ptr<kessa::KessaClient> client);
  MainTask deleteTask(kessa::Drive drive, std::shared_ptr<kessa::KessaClient> client);
  MainTask keepTask(kessa::FileEntry entry, std::string job,
                    std::shared_ptr<kessa::KessaClient> client);
  MainTask removeTask(kessa::FileEntry entry, std::shared_ptr<kessa::KessaClient> client);
  // browserFiles' steps past the client check.
  MainTask listingTask(std::string drive, std::string path, bool recursive, bool refresh,
                       std::shared_ptr<kessa::KessaClient> current,
                       std::vector<kessa::FileEntry>& result);
  MainTask offlineRefreshTask(std::vector<kessa::OfflineCopy> copies,
                              std::shared_ptr<kessa::KessaClient> client);
  void endExport();
  MainTask signOutWork(std::string endpoint);
  struct ExportListing;
  void startExport(kessa::FileEntry entry, std::filesystem::path destination,
                   FileExportSource source, std::string name);
  MainTask exportRun(kessa::FileEntry entry, std::filesystem::path destination,
                     FileExportSource source, std::string name, std::string job);
  // One folder's listing of a folder download, for the export's thread waiting in `listing`: the
  // browser's listing with a refresh, refused (409 kFolderConnectionChanged) when the model's
  // client is not `connection` before or after it.
  MainTask folderExportFiles(std::string drive, std::string path,
                             std::shared_ptr<kessa::KessaClient> connection,
                             std::shared_ptr<ExportListing> listing);
  // Runs `change` on the cache maintenance (off the main thread), then re-reads settings and
  // usage; dropped while cacheBusy is set.
  MainTask changeCacheSettings(std::function<void(const kessa::ContentCacheMaintenance&)> change);
  MainTask recoverSavedFile(std::string drive, kessa::Uuid change,
                            std::shared_ptr<kessa::KessaClient> connection,
                            kessa::RecoveredConflict& result);

  ModelServices& services_;
  const ModelOptions options_;
  AppUpdates updates_;
  std::int64_t ticks_ = 0;
  std::shared_ptr<kessa::SavedChangesStore> savedChangesStore_;
  std::unique_ptr<kessa::ContentCacheMaintenance> contentCacheMaintenance_;
  std::unique_ptr<kessa::PreviewCache> previewCache_;
  // Bounded, coalesced listings of mounted folders for browserFiles' mounted refresh.
  // Shared with the reads it runs, which may outlive a model that went.
  const std::shared_ptr<kessa::MountedDirectoryReader> mountedDirectoryReader_ =
      std::make_shared<kessa::MountedDirectoryReader>(services_.listMountedFolder);
  // Progress reports of the client's threads find the model through it while it lives.
  std::shared_ptr<KessaModel*> self_ = std::make_shared<KessaModel*>(this);
  // Last: destroyed first, so no task resumes into the fields above.
  std::optional<MainTask> exportTask_;
  std::optional<MainTask> recoveryTask_;
  std::optional<MainTask> poller_;
  std::optional<MainTask> signInTask_;
  std::list<MainTask> tasks_;
};

}  // namespace varnex
