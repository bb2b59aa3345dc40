// One connection to the service: an endpoint and a bearer token, with everything the connection
// owns for its whole life: its HTTP session, its network metrics, its content caches and, when
// it lives in the shared support folder, its cross-process network budget and offline store.
// Every exchange with the service goes through one request path (send) that takes, in order, a
// scheduler slot, the pacing (per process, or a cross-process slot and pacing), the metrics'
// begin, the exchange, the metrics' finish, and gives back the slot, then the cross-process
// slot. The long poll "watch_events" takes no slot and waits on no pacing. One attempt per call:
// callers decide retries with ImportRetryPolicy. Content reads go through the caches
// (content/RangeReader), content writes teach them what the service accepted
// (content/ContentWriter), and downloads copy a file whole through an export stage.
//
// Safe for concurrent use: the fields never change after construction and the objects they hold
// synchronize themselves; any number of threads may call at once. Blocking calls take a
// std::stop_token and throw Cancelled when it asks to stop. Making a client touches neither the
// network nor the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/RangeCache.h"
#include "KessaCore/client/ClientEnvironment.h"
#include "KessaCore/client/catalog/DriveCatalog.h"
#include "KessaCore/client/catalog/SavedDriveCatalog.h"
#include "KessaCore/client/content/ContentWriter.h"
#include "KessaCore/client/content/RangeReader.h"
#include "KessaCore/client/procedures/Procedure.h"
#include "KessaCore/client/procedures/ProcedureReply.h"
#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/network/NetworkMetrics.h"
#include "KessaCore/network/SharedNetworkBudget.h"
#include "KessaCore/offline/OfflineCopy.h"
#include "KessaCore/offline/OfflineFiles.h"
#include "KessaCore/records/AccountSessionInfo.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/JournalAccountBinding.h"
#include "KessaCore/records/UploadBodyProgress.h"
#include "KessaCore/transfers/FileExportProgress.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "KessaCore/transfers/import/ImportConnection.h"
#include "platform/Bytes.h"
#include "platform/HttpClient.h"
#include "platform/Uuid.h"

namespace kessa {

class KessaClient final {
 public:
  using Environment = ClientEnvironment;

  // A procedure reply larger than this is refused while it arrives.
  static constexpr std::size_t kMaximumProcedureReply = std::size_t{64} << 20;

  // The service address a user typed, trimmed of blanks and line breaks and returned as typed
  // when it is https (any port, no path but "/"), or http to localhost, 127.0.0.1 or [::1],
  // with no user, query or fragment. Throws KessaFailure 400 otherwise. The initialisers do not
  // check: every caller runs this on an address before making a client with it.
  static std::string validatedURL(std::string_view text);

  // A client without an account binding. `metricsURL` absent: the metrics write no file.
  // `policyURL`: the network policy file this connection obeys. `cacheLocation` absent: memory
  // caching only. Never fails.
  KessaClient(std::string endpoint, std::string token,
              std::optional<std::filesystem::path> metricsURL,
              std::optional<std::filesystem::path> policyURL,
              std::optional<ContentCacheLocation> cacheLocation, Environment environment = {});
  // The same with `journalBinding`, first checked against the endpoint and token: throws what
  // JournalAccountBinding::validate throws (409), having built nothing.
  KessaClient(std::string endpoint, std::string token, JournalAccountBinding journalBinding,
              std::optional<std::filesystem::path> metricsURL,
              std::optional<std::filesystem::path> policyURL,
              std::optional<ContentCacheLocation> cacheLocation, Environment environment = {});
  ~KessaClient();
  KessaClient(const KessaClient&) = delete;
  KessaClient& operator=(const KessaClient&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  const Environment& environment() const { return environment_; }
  const std::optional<JournalAccountBinding>& journalBinding() const { return journalBinding_; }
  NetworkMetrics& network() { return network_; }
  // The client's in-memory range cache, for callers that measure or relieve it.
  RangeCache& rangeCache() { return rangeCache_; }
  // The client's disk range cache; null without a cache location.
  DiskRangeCache* diskCache() { return diskCache_.get(); }
  // Present only for the managed cache location.
  const std::optional<OfflineFiles>& offlineFilesStore() const { return offlineFilesStore_; }

  // The 64-digit name of this account's local data for `drive` (the empty text: account-wide),
  // from the binding when there is one, else from the endpoint and token. Touches nothing.
  std::string journalIdentity(std::string_view drive) const;

  // One remote procedure: POST "v1/rpc" of the arguments with "action" set, the reply decoded
  // as T (std::optional<T> accepts null). Throws the JSON writer's error before sending for an
  // argument JSON cannot carry; the request path's failures unchanged (KessaFailure,
  // TransportError, Cancelled); KessaFailure 0 "The server returned an invalid response." for a
  // reply over kMaximumProcedureReply; DecodingError for a reply that is not T.
  template <class T>
  T rpc(std::string_view action, const ProcedureArguments& arguments, std::stop_token stop = {}) {
    return decodeProcedureReply<T>(callProcedure(action, arguments, stop));
  }
  // The same for a call of the catalogue.
  template <class T>
  T call(const Procedure<T>& procedure, std::stop_token stop = {}) {
    return rpc<T>(procedure.action, procedure.arguments, stop);
  }

  // "drives", the list as the service gave it; nothing checked or saved (see driveCatalog).
  std::vector<Drive> drives(std::stop_token stop = {});

  // "list" of the folder `path`, or the search `query` when it is not empty. When the call fails
  // with a transient failure (ImportRetryPolicy::retryable), offline data is allowed, the query
  // is empty and the client has an offline store, the folder's saved offline listing answers
  // instead; a failure of that lookup is thrown in place of the call's. Otherwise, or when no
  // listing is saved, the call's failure is thrown.
  std::vector<FileEntry> files(const std::string& drive, const std::string& path,
                               const std::string& query, bool allowOffline,
                               std::stop_token stop = {});

  // "account", turned into the account binding when it carries a journal realm. Throws the
  // call's failures, and KessaFailure 422 "The server returned an invalid account identity."
  // for a realm without a UUID "id" or a realm of the wrong form.
  AccountSessionInfo accountSession(std::stop_token stop = {});

  // `name` inside `directory`: the directory, "/" and the name, where "/" counts as empty.
  static std::string join(std::string_view directory, std::string_view name);

  // The drive list from the service, checked and saved for offline starts. When the call fails
  // with 401-403 the saved file is removed first (its removal's failure is then thrown). When it
  // fails because the service cannot be reached (connectionUnavailable), `allowOffline` holds
  // and a file is saved, the saved list answers with `offline` set; a failure to read it is
  // thrown instead. Otherwise the failure is thrown: KessaFailure 422 for a list that fails the
  // check (nothing is saved then). A failure to save is ignored.
  DriveCatalog driveCatalog(bool allowOffline, std::stop_token stop = {});
  // Removes the saved drive list if there is one; throws the file system's failure.
  void forgetDriveCatalog();
  // True for the transport failures that mean the service cannot be reached at all now
  // (TransportError::meansOffline).
  static bool connectionUnavailable(const std::exception& error);

  // Range reads through the caches (RangeReader): the bytes of `file` at its head from `offset`,
  // at most `length` (8 MiB at the most) and never past its size, from memory, the offline
  // copies when `allowOffline`, the disk cache, and last the service; what is fetched is kept
  // in both caches. Throws RangeReader::readRanges's failures.
  Bytes readRanges(const FileEntry& file, std::int64_t offset, std::int64_t length,
                   bool allowOffline, std::stop_token stop = {});
  // readRanges with offline copies allowed.
  Bytes read(const FileEntry& file, std::int64_t offset, std::int64_t length,
             std::stop_token stop = {});
  // The range from the caches and offline copies only; none when they cannot serve it whole
  // (RangeReader::cachedRead). Never sends a request, never throws.
  std::optional<Bytes> cachedRead(const FileEntry& file, std::int64_t offset, std::int64_t length);
  // As cachedRead, into the front of `into` (RangeReader::cachedReadInto): the bytes' count.
  // REQUIRES: into.size() >= length.
  std::optional<std::size_t> cachedReadInto(const FileEntry& file, std::int64_t offset,
                                            std::int64_t length, std::span<std::uint8_t> into);
  // The drive's cache generation, now recorded by the memory cache too; none without a disk
  // cache. Called after the caches were cleared.
  std::optional<std::string> refreshCacheGeneration(const std::string& drive);

  // Sends one request of the write journal with its id as idempotency key: a content request as
  // PUT "v1/content" (its body's progress reported to `onUpload`), any other as POST "v1/rpc".
  // Returns the reply's bytes unchanged, after both caches learnt what the service accepted: a
  // committed write (when "offset" is valid and the reply's entry has a head), or content a
  // "metadata" or "rename" left unchanged. Throws the request path's failures unchanged
  // (KessaFailure 501 when the service does not confirm safe replay), KessaFailure 0 "The server
  // returned an invalid response." for a reply over kMaximumProcedureReply, and, after the
  // service accepted the request, DecodingError for a procedure body that is not JSON or a
  // content reply that is not a FileEntry.
  Bytes sendJournal(const JournalRequest& request, const UploadObserver& onUpload = {},
                    std::stop_token stop = {});

  // Writes `data` into `file` at `offset` directly, expecting the file's head (none: the empty
  // text), and returns the file's entry after the write; the caches learn the written bytes
  // under the new head. Throws KessaFailure 400 "Invalid write range." for a negative offset or
  // a write ending past the largest 64-bit value (nothing is sent), the request path's failures
  // and DecodingError for a reply that is not a FileEntry.
  FileEntry write(const FileEntry& file, std::int64_t offset, ByteView data,
                  std::stop_token stop = {});

  // What import transfers use of this connection: its policy file and its range caches.
  ImportConnection importConnection();

  // Copies `file` whole into the local file `destination` through a FileExportStage, reading
  // 4 MiB pieces through readRanges with offline copies allowed, three at a time; `progress`
  // sees 0 of the size first, then a growing completed count, on the calling thread. The
  // destination is either complete, with the entry's metadata, or untouched. Throws
  // KessaFailure 409 "Export this file from its saved local changes." for a folder or a head
  // that begins with "local:" (nothing is created), and what the stage, the reads, `progress`
  // or the publish throw. `folder`: who syncs the destination's folder (FileExportStage).
  void download(const FileEntry& file, const std::filesystem::path& destination,
                const FileExportObserver& progress, std::stop_token stop = {},
                FileExportStage::FolderSync folder = FileExportStage::FolderSync::afterRename);

  // Offline copies (docs/offline-store.md), which OfflineKeeper keeps. The kept copies of `drive`
  // (OfflineFiles::copies); empty without an offline store.
  std::vector<OfflineCopy> offlineCopies(const std::string& drive) const;
  // Removes the kept copy of `entry` with every revision (OfflineFiles::remove), under the store
  // lock, deleting after it; nothing without an offline store. Throws the store's failures.
  void removeOfflineCopy(const FileEntry& entry) const;
  // The children of the saved listing of the folder `path` of `drive` (OfflineFiles::directory);
  // none when no kept copy saved it or without an offline store. Throws the store's failures.
  std::optional<std::vector<FileEntry>> offlineListing(const std::string& drive,
                                                       const std::string& path) const;

  // The request path itself, for tests of what only journal requests exercise (idempotency
  // keys, upload progress).
  Bytes sendForTesting(std::string_view path, std::string_view method, std::optional<Bytes> body,
                       const std::map<std::string, std::string>& query,
                       const std::optional<Uuid>& idempotencyKey, const UploadObserver& onUpload,
                       std::stop_token stop);

 private:
  KessaClient(std::optional<JournalAccountBinding> checkedBinding, std::string endpoint,
              std::string token, std::optional<std::filesystem::path> metricsURL,
              std::optional<std::filesystem::path> policyURL,
              std::optional<ContentCacheLocation> cacheLocation, Environment environment);

  // One exchange: returns the body of a successful reply, cut one byte past
  // `maximumReplyBytes` when it is longer. Throws what the scheduler, the budgets and the
  // exchange throw, unchanged, and the KessaFailure of ServiceReply::check.
  Bytes send(std::string_view path, std::string_view method, std::optional<Bytes> body,
             const std::map<std::string, std::string>& query,
             const std::optional<Uuid>& idempotencyKey, const UploadObserver& onUpload,
             std::size_t maximumReplyBytes, std::stop_token stop);
  // send() of a reply that must be an answer of bounded size (procedures, content writes).
  // Throws what send throws, and KessaFailure 0 "The server returned an invalid response." for
  // a reply over kMaximumProcedureReply.
  Bytes sendAnswer(std::string_view path, std::string_view method, Bytes body,
                   const std::map<std::string, std::string>& query,
                   const std::optional<Uuid>& idempotencyKey, const UploadObserver& onUpload,
                   std::stop_token stop);
  // rpc() without the decoding.
  Bytes callProcedure(std::string_view action, const ProcedureArguments& arguments,
                      std::stop_token stop);
  // After a successful "metadata" or "rename" whose reply names a new head of the same content,
  // both range caches carry the ranges of the expected version over
  // (ContentWriter::rememberUnchangedContent). Never fails.
  void rememberUnchangedContent(std::string_view action, const Json& arguments, ByteView result);

  // Constant after construction.
  const std::optional<JournalAccountBinding> journalBinding_;
  const std::string endpoint_;
  const std::string token_;
  const Environment environment_;
  const std::optional<std::filesystem::path> policyURL_;
  const std::optional<SharedNetworkBudget> sharedNetwork_;
  const std::optional<OfflineFiles> offlineFilesStore_;
  const std::optional<SavedDriveCatalog> catalog_;  // with the offline store only

  // Own synchronization.
  NetworkMetrics network_;
  const std::unique_ptr<DiskRangeCache> diskCache_;  // with a cache location only
  const HttpClient http_;
  const ContentWriter writer_;  // constant after construction
  const RangeReader reader_;    // constant after construction
  // Declared last: destroyed first, it stops and joins its fetches while all they use lives.
  RangeCache rangeCache_;
};

}  // namespace kessa
