/*
 * Carries out calls to the service over one connection and joins them with the caches, the offline
 * copies and the saved drive list. A procedure goes through callProcedure and sendAnswer to send,
 * which paces, measures and performs the exchange, and its reply is decoded on the way back.
 * Content reads and writes are handed to the reader and the writer, which reach send through
 * functions the constructor gives them. A managed cache location switches on the network budget,
 * offline files, saved catalogue and shared memory budget; without it the methods that need them
 * return nothing or do nothing. Failures travel as exceptions, some of which files and
 * driveCatalog answer from saved data.
 */
#include "KessaCore/client/KessaClient.h"

#include "KessaCore/client/content/ContentQuery.h"
#include "KessaCore/client/procedures/DriveProcedures.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/client/request/RequestOperation.h"
#include "KessaCore/client/request/ServiceReply.h"
#include "KessaCore/client/request/ServiceRequest.h"
#include "KessaCore/client/request/UploadProgressReporter.h"
#include "KessaCore/network/ImportRetryPolicy.h"
#include "KessaCore/network/NetworkPolicy.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "KessaCore/offline/OfflineTrash.h"
#include "KessaCore/records/JournalIdentity.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "KessaCore/transfers/FileRangeCopy.h"
#include "platform/Cancelled.h"
#include "platform/TransportError.h"
#include "platform/UnicodeText.h"
#include "platform/UrlParts.h"

namespace kessa {
namespace {

constexpr std::string_view kAddressRefusal =
    "Use an HTTPS server address. For local development, only http://127.0.0.1:8790 may use "
    "plain HTTP.";

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// The reply of "account"; keys missing or null are absent.
struct Profile {
  std::optional<std::string> id;
  std::optional<std::string> email;
  std::optional<std::string> journalRealm;

  static Profile fromJson(const Json& object) {
    return Profile{.id = json::optional<std::string>(object, "id"),
                   .email = json::optional<std::string>(object, "email"),
                   .journalRealm = json::optional<std::string>(object, "journal_realm")};
  }
};

// A slot of the per-process scheduler, given back at the end of its scope or when asked.
class SchedulerSlot {
 public:
  SchedulerSlot() = default;
  ~SchedulerSlot() { release(); }
  SchedulerSlot(const SchedulerSlot&) = delete;
  SchedulerSlot& operator=(const SchedulerSlot&) = delete;

  // The fields are set only once acquire has returned. When it throws, for instance on a stop, no
  // slot is recorded and the destructor gives none back.
  void take(RequestScheduler& scheduler, bool upload, std::stop_token stop) {
    scheduler.acquire(upload, stop);
    scheduler_ = &scheduler;
    upload_ = upload;
  }
  // Clearing the pointer makes a second call do nothing, so send can give the slot back early and
  // still leave the destructor to cover the paths that throw.
  void release() {
    if (scheduler_) scheduler_->release(upload_);
    scheduler_ = nullptr;
  }

 private:
  RequestScheduler* scheduler_ = nullptr;
  // The direction the slot was taken for, kept because release must name the same one.
  bool upload_ = false;
};

// Returns the binding it was given so that the check can stand inside a constructor's argument
// list: a mismatch then throws before the delegated constructor has started on a single member.
std::optional<JournalAccountBinding> checkedBinding(JournalAccountBinding binding,
                                                    const std::string& endpoint,
                                                    const std::string& token) {
  binding.validate(endpoint, token);
  return binding;
}

bool isManaged(const std::optional<ContentCacheLocation>& location) {
  return location && location->kind() == ContentCacheLocation::Kind::managed;
}

}  // namespace

std::string KessaClient::validatedURL(std::string_view text) {
  std::string trimmed = UnicodeText::trimmingBlanksAndNewlines(text);
  const auto parts = UrlParts::parse(trimmed);
  // The test for parts comes first because the others dereference it. Only the scheme decides
  // whether the host matters beyond being present: https takes any host, http just the loopback
  // ones.
  const bool accepted =
      parts && !parts->host.empty() && !parts->userInfo && !parts->query && !parts->fragment &&
      (parts->path.empty() || parts->path == "/") &&
      (parts->scheme == "https" || (parts->scheme == "http" && isLoopbackHost(parts->bareHost())));
  if (!accepted) throw KessaFailure(KessaFailure::kInvalidInput, std::string(kAddressRefusal));
  // The trimmed text is returned, not one rebuilt from the parts, so a final "/" stays. Identities
  // and bindings are made from this text, so the two spellings are different endpoints to them.
  return trimmed;
}

// Passing no binding selects the private constructor, which builds the members for both public
// ones.
KessaClient::KessaClient(std::string endpoint, std::string token,
                         std::optional<std::filesystem::path> metricsURL,
                         std::optional<std::filesystem::path> policyURL,
                         std::optional<ContentCacheLocation> cacheLocation, Environment environment)
    : KessaClient(std::nullopt, std::move(endpoint), std::move(token), std::move(metricsURL),
                  std::move(policyURL), std::move(cacheLocation), environment) {}

KessaClient::KessaClient(std::string endpoint, std::string token,
                         JournalAccountBinding journalBinding,
                         std::optional<std::filesystem::path> metricsURL,
                         std::optional<std::filesystem::path> policyURL,
                         std::optional<ContentCacheLocation> cacheLocation, Environment environment)
    // The binding is checked before anything else is made; the texts are copied, not moved,
    // because the order in which arguments are evaluated is unspecified.
    : KessaClient(checkedBinding(std::move(journalBinding), endpoint, token), endpoint, token,
                  std::move(metricsURL), std::move(policyURL), std::move(cacheLocation),
                  environment) {}

// Members are built in the order the class declares them, not in the order of this list. The
// catalogue's initialiser calls journalIdentity, so the binding, endpoint and token must stay
// declared before it. The range cache is declared last, so the writer and the reader are handed it
// before it is built and must do no more than hold on to it until construction ends. The location
// and the environment are read by several initialisers and are therefore not moved from.
KessaClient::KessaClient(std::optional<JournalAccountBinding> checkedBinding, std::string endpoint,
                         std::string token, std::optional<std::filesystem::path> metricsURL,
                         std::optional<std::filesystem::path> policyURL,
                         std::optional<ContentCacheLocation> cacheLocation, Environment environment)
    : journalBinding_(std::move(checkedBinding)),
      endpoint_(std::move(endpoint)),
      token_(std::move(token)),
      environment_(environment),
      policyURL_(std::move(policyURL)),
      sharedNetwork_(isManaged(cacheLocation)
                         ? std::optional<SharedNetworkBudget>(SharedNetworkBudget(
                               cacheLocation->folder(), *environment.clock, *environment.files))
                         : std::nullopt),
      offlineFilesStore_(
          isManaged(cacheLocation)
              ? std::optional<OfflineFiles>(OfflineFiles(
                    cacheLocation->folder(), std::make_shared<OfflineFiles::MetadataCache>(),
                    *environment.files))
              : std::nullopt),
      catalog_(isManaged(cacheLocation)
                   ? std::optional<SavedDriveCatalog>(SavedDriveCatalog(
                         cacheLocation->folder(), journalIdentity(""), *environment.files))
                   : std::nullopt),
      network_(std::move(metricsURL), *environment.clock, *environment.files),
      diskCache_(cacheLocation
                     ? std::make_unique<DiskRangeCache>(
                           *cacheLocation, endpoint_, token_, DiskRangeCache::kDefaultLimit,
                           *environment.clock, *environment.volumes, *environment.files)
                     : nullptr),
      http_(environment.timeouts),
      writer_(rangeCache_, diskCache_.get(),
              [this](std::string_view path, std::string_view method, Bytes body,
                     const std::map<std::string, std::string>& query,
                     const std::optional<Uuid>& idempotencyKey, const UploadObserver& onUpload,
                     std::stop_token stop) {
                // The writer's requests take the path with the reply limit. Capturing this ties
                // the writer to the client's address, which holds because a client can be neither
                // copied nor moved.
                return sendAnswer(path, method, std::move(body), query, idempotencyKey, onUpload,
                                  stop);
              }),
      reader_(
          RangeReader::Layers{.memory = rangeCache_,
                              .offline = offlineFilesStore_ ? &*offlineFilesStore_ : nullptr,
                              .disk = diskCache_.get(),
                              .metrics = network_},
          [this](std::string_view drive) { return journalIdentity(drive); },
          [this](const FileEntry& file, std::int64_t offset, std::int64_t length,
                 std::stop_token stop) {
            // The length asked for is also the reply limit. For a read of 4096 bytes, a longer
            // reply comes back as 4097 bytes, so it can be told from one of the right size.
            return send(ServiceRequest::kContentPath, "GET", std::nullopt,
                        ContentQuery::read(file, offset, length), std::nullopt, {},
                        static_cast<std::size_t>(length), stop);
          }),
      rangeCache_(RangeCache::kDefaultLimit,
                  !isManaged(cacheLocation) ? nullptr
                  : environment.memoryBudget
                      ? environment.memoryBudget
                      : SharedMemoryBudget::shared(cacheLocation->folder())) {}

KessaClient::~KessaClient() = default;

std::string KessaClient::journalIdentity(std::string_view drive) const {
  // Runs during construction too, for the catalogue, so it may use only fields declared before
  // that one.
  if (journalBinding_) return JournalIdentity::of(*journalBinding_, drive);
  return JournalIdentity::of(endpoint_, token_, drive);
}

Bytes KessaClient::send(std::string_view path, std::string_view method, std::optional<Bytes> body,
                        const std::map<std::string, std::string>& query,
                        const std::optional<Uuid>& idempotencyKey, const UploadObserver& onUpload,
                        std::size_t maximumReplyBytes, std::stop_token stop) {
  const Clock& clock = *environment_.clock;
  const HttpRequest request = ServiceRequest::make(endpoint_, token_, path, method, std::move(body),
                                                   query, idempotencyKey, maximumReplyBytes);
  // Looks at the body inside the request, because the parameter has just been moved from.
  const RequestOperation operation = RequestOperation::of(path, method, request.body, query);

  // Declared in this order so that the scheduler slot is given back before the permit.
  std::unique_ptr<SharedNetworkBudget::Permit> permit;
  SchedulerSlot slot;
  if (operation.takesSlot()) {
    // The waits come before the metrics' begin: a stop or failure in one of them leaves no
    // measurement open, and whatever was already taken is given back as the scope unwinds.
    slot.take(*environment_.scheduler, operation.upload, stop);
    if (sharedNetwork_) {
      permit = sharedNetwork_->acquire(operation.upload, stop);
      sharedNetwork_->wait(operation.pacedBytes, operation.upload, policyURL_, stop);
    } else {
      // The policy is loaded anew for each request that is paced here, not once at construction.
      environment_.transferBudget->wait(operation.pacedBytes, operation.upload,
                                        NetworkPolicy::load(policyURL_, *environment_.files), stop);
    }
  }
  // Counted before the exchange, so a range whose request then fails is still among those asked
  // for.
  if (operation.readRange) {
    network_.requestedRange(operation.readRange->first, operation.readRange->second);
  }

  // Opens a measurement that must be finished once. The two handlers below do so when the exchange
  // throws, and the finish after them does when it returns; a new way out between them needs its
  // own.
  const Uuid measurement = network_.begin(operation.name);
  const auto bodyLength = static_cast<std::int64_t>(request.body ? request.body->size() : 0);
  // Feeds the metrics and the caller's observer from the same count, and remembers how much was
  // sent for the finish calls below. A request without a body has a total of 0.
  UploadProgressReporter progress(
      bodyLength, [&](std::int64_t sent) { network_.sent(measurement, sent); }, onUpload, clock);
  // Taken after the waits for the slot and the pacing, so the measured time covers the exchange
  // alone.
  const double started = clock.wallSeconds();
  HttpResponse response;
  try {
    response = http_.perform(request, stop, [&progress](std::int64_t bytes, std::int64_t total) {
      progress.bodySent(bytes, total);
    });
  } catch (const Cancelled&) {
    // The last argument marks a failure. A cancelled exchange is finished without that mark,
    // though the bytes it had already sent are counted.
    network_.finish(measurement, progress.sent(), 0, clock.wallSeconds() - started, false);
    throw;
  } catch (...) {
    // Anything else thrown counts as a failure; the exception goes on to the caller unchanged.
    network_.finish(measurement, progress.sent(), 0, clock.wallSeconds() - started, true);
    throw;
  }
  // A reply with an error status arrives here as a normal return. It is measured with its body
  // size and marked failed, and the check below then turns it into an exception.
  const bool succeeded = response.status >= 200 && response.status <= 299;
  network_.finish(measurement, progress.sent(), static_cast<std::int64_t>(response.body.size()),
                  clock.wallSeconds() - started, !succeeded);
  // The exchange is over, so another request may have the slot while this reply is checked. The
  // permit, if there is one, is held until the function ends.
  slot.release();
  // Comes after the finish, so a reply refused here has been measured already. The check is told
  // whether an idempotency key was sent, since that bears on which replies it accepts.
  ServiceReply::check(response, idempotencyKey.has_value(),
                      Date::fromUnixSeconds(clock.wallSeconds()));
  // The move is needed because a member of a local object would otherwise be copied.
  return std::move(response.body);
}

Bytes KessaClient::sendForTesting(std::string_view path, std::string_view method,
                                  std::optional<Bytes> body,
                                  const std::map<std::string, std::string>& query,
                                  const std::optional<Uuid>& idempotencyKey,
                                  const UploadObserver& onUpload, std::stop_token stop) {
  // Goes past sendAnswer, so a reply over the limit is returned cut one byte beyond it instead of
  // being refused.
  return send(path, method, std::move(body), query, idempotencyKey, onUpload,
              kMaximumProcedureReply, stop);
}

Bytes KessaClient::sendAnswer(std::string_view path, std::string_view method, Bytes body,
                              const std::map<std::string, std::string>& query,
                              const std::optional<Uuid>& idempotencyKey,
                              const UploadObserver& onUpload, std::stop_token stop) {
  Bytes reply = send(path, method, std::move(body), query, idempotencyKey, onUpload,
                     kMaximumProcedureReply, stop);
  // The limit is 64 MiB, or 67,108,864 bytes. A reply of exactly that size passes; a longer one
  // was cut to 67,108,865 bytes and is refused here. By then the service has already answered with
  // success, so this failure does not mean that the request had no effect.
  if (reply.size() > kMaximumProcedureReply) {
    throw KessaFailure(KessaFailure::kInvalidReply, "The server returned an invalid response.");
  }
  return reply;
}

Bytes KessaClient::callProcedure(std::string_view action, const ProcedureArguments& arguments,
                                 std::stop_token stop) {
  // Converted once and used twice: for the body that is sent, and afterwards to tell the caches
  // what was asked.
  const Json argumentsJson = procedureArgumentsJson(arguments);
  Bytes reply =
      sendAnswer(ServiceRequest::kProcedurePath, "POST",
                 bytesOf(procedureBody(action, argumentsJson)), {}, std::nullopt, {}, stop);
  // Runs before rpc decodes the reply, so the caches have learnt from an accepted call even when
  // its reply then fails to decode.
  rememberUnchangedContent(action, argumentsJson, reply);
  return reply;
}

void KessaClient::rememberUnchangedContent(std::string_view action, const Json& arguments,
                                           ByteView result) {
  writer_.rememberUnchangedContent(action, arguments, result);
}

// The reader decides which layer answers. When none of them can, it comes back to send through the
// function given to it in the constructor, so a miss is paced and measured like other requests.
Bytes KessaClient::readRanges(const FileEntry& file, std::int64_t offset, std::int64_t length,
                              bool allowOffline, std::stop_token stop) {
  return reader_.readRanges(file, offset, length, allowOffline, stop);
}

Bytes KessaClient::read(const FileEntry& file, std::int64_t offset, std::int64_t length,
                        std::stop_token stop) {
  return reader_.readRanges(file, offset, length, true, stop);
}

std::optional<Bytes> KessaClient::cachedRead(const FileEntry& file, std::int64_t offset,
                                             std::int64_t length) {
  return reader_.cachedRead(file, offset, length);
}

std::optional<std::size_t> KessaClient::cachedReadInto(const FileEntry& file, std::int64_t offset,
                                                       std::int64_t length,
                                                       std::span<std::uint8_t> into) {
  return reader_.cachedReadInto(file, offset, length, into);
}

std::optional<std::string> KessaClient::refreshCacheGeneration(const std::string& drive) {
  return reader_.refreshCacheGeneration(drive);
}

// The writer sends through sendAnswer, by the function it was built with, and then updates the
// same caches the reader looks in.
Bytes KessaClient::sendJournal(const JournalRequest& request, const UploadObserver& onUpload,
                               std::stop_token stop) {
  return writer_.sendJournal(request, onUpload, stop);
}

FileEntry KessaClient::write(const FileEntry& file, std::int64_t offset, ByteView data,
                             std::stop_token stop) {
  return writer_.write(file, offset, data, stop);
}

void KessaClient::download(const FileEntry& file, const std::filesystem::path& destination,
                           const FileExportObserver& progress, std::stop_token stop,
                           FileExportStage::FolderSync folder) {
  // The test for the prefix needs a head; a file without one is not refused here.
  if (file.isDirectory() || (file.head && file.head->starts_with("local:"))) {
    throw KessaFailure(KessaFailure::kConflict, "Export this file from its saved local changes.");
  }
  FileExportStage stage(destination, *environment_.files);
  // The stage has its full size before the first piece arrives, so each piece is written at its
  // own offset within it.
  stage.resize(file.size);
  progress(FileExportProgress{.completed = 0, .total = file.size});
  // Changed without a lock, which is right only while the write function below runs on the calling
  // thread. The read function may run on several threads at once and must not touch it.
  std::int64_t completed = 0;
  FileRangeCopy::copy(
      {FileRangeCopy::Range{0, file.size}},
      [this, &file](std::int64_t offset, std::int64_t length, std::stop_token token) {
        // Reads follow the token the copy hands them, not the caller's, so the copy can end its
        // own reads. The writes below follow the caller's token.
        return readRanges(file, offset, length, true, token);
      },
      [&](std::int64_t offset, Bytes bytes) {
        stage.write(bytes, offset, stop);
        // Added after the write has returned, so progress counts only bytes the stage holds. A 10
        // MiB file read in pieces of 4, 4 and 2 MiB reports 0 first and then three growing counts,
        // the last being 10 MiB.
        completed += static_cast<std::int64_t>(bytes.size());
        progress(FileExportProgress{.completed = completed, .total = file.size});
      },
      stop);
  // Reached only when the copy returned without throwing, so a stage with pieces missing is not
  // published.
  stage.publish(file, stop, folder);
}

std::vector<OfflineCopy> KessaClient::offlineCopies(const std::string& drive) const {
  if (!offlineFilesStore_) return {};
  return offlineFilesStore_->copies(journalIdentity(drive));
}

void KessaClient::removeOfflineCopy(const FileEntry& entry) const {
  if (!offlineFilesStore_) return;
  const std::string identity = journalIdentity(entry.drive);
  // Declared before the lock: the copy is deleted once the lock is given back.
  OfflineTrash trash(offlineFilesStore_->identityFolder(identity),
                     offlineFilesStore_->fileSystem());
  // The copy is picked by inode, not by path. What is removed goes into the trash, which must
  // therefore outlive this call.
  offlineFilesStore_->locked(identity,
                             [&] { offlineFilesStore_->remove(identity, entry.inode, trash); });
}

std::optional<std::vector<FileEntry>> KessaClient::offlineListing(const std::string& drive,
                                                                  const std::string& path) const {
  if (!offlineFilesStore_) return std::nullopt;
  std::optional<OfflineDirectory> saved =
      offlineFilesStore_->directory(journalIdentity(drive), path);
  // No saved listing and a saved listing of an empty folder are different answers: the first gives
  // none, the second an empty vector.
  if (!saved) return std::nullopt;
  return std::move(saved->children);
}

ImportConnection KessaClient::importConnection() {
  // The cache pointers lead into this client, so the connection must not be used after the client
  // is gone. The disk cache is null when no location was given.
  return ImportConnection{
      .policyPath = policyURL_, .rangeCache = &rangeCache_, .diskCache = diskCache_.get()};
}

std::vector<Drive> KessaClient::drives(std::stop_token stop) {
  return call(DriveProcedures::drives(), stop);
}

std::vector<FileEntry> KessaClient::files(const std::string& drive, const std::string& path,
                                          const std::string& query, bool allowOffline,
                                          std::stop_token stop) {
  try {
    return call(FileProcedures::list(drive, path, query), stop);
  } catch (const std::exception& failure) {
    // A search is not answered offline because the saved listings are looked up by folder path and
    // know nothing of a query. The store is tested last, before it is dereferenced below.
    if (!allowOffline || !query.empty() || !ImportRetryPolicy::retryable(failure) ||
        !offlineFilesStore_) {
      throw;
    }
    // A failure of the lookup replaces the call's; no saved listing leaves the call's.
    std::optional<OfflineDirectory> saved =
        offlineFilesStore_->directory(journalIdentity(drive), path);
    // Still inside the handler, so this throws the call's own failure again with its type intact.
    if (!saved) throw;
    return std::move(saved->children);
  }
}

AccountSessionInfo KessaClient::accountSession(std::stop_token stop) {
  const Profile profile = rpc<Profile>("account", {}, stop);
  // Without a realm there is nothing to bind, and the id is not looked at.
  if (!profile.journalRealm)
    return AccountSessionInfo{.email = profile.email, .journalBinding = std::nullopt};
  // The id is only tested, not kept.
  if (!profile.id || !Uuid::parse(*profile.id)) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The server returned an invalid account identity.");
  }
  // Made from this client's own endpoint and token, so the binding passes validate for a later
  // client given the same two. The realm's form is checked inside make.
  return AccountSessionInfo{
      .email = profile.email,
      .journalBinding = JournalAccountBinding::make(endpoint_, token_, *profile.journalRealm)};
}

std::string KessaClient::join(std::string_view directory, std::string_view name) {
  // Treating the root as empty avoids a double slash: "/" and "a" give "/a", while "/docs" and "a"
  // give "/docs/a". An empty directory gives the same result as the root.
  std::string path(directory == "/" ? std::string_view() : directory);
  path += '/';
  path += name;
  return path;
}

DriveCatalog KessaClient::driveCatalog(bool allowOffline, std::stop_token stop) {
  try {
    DriveCatalog catalog{.drives = drives(stop),
                         .savedAt = Date::fromUnixSeconds(environment_.clock->wallSeconds())};
    // Checked before saving, so a bad list cannot replace a good saved one. Its KessaFailure lands
    // in the first handler below, which leaves the saved file alone unless the failure refuses the
    // account.
    catalog.validate();
    if (catalog_) {
      // The fresh list answers even when it cannot be kept; the old file then stays.
      try {
        catalog_->save(catalog);
      } catch (const std::exception&) {
      }
    }
    return catalog;
  } catch (const KessaFailure& failure) {
    // A refused account must not come back from the saved list during a later outage.
    if (failure.refusesAccount()) forgetDriveCatalog();
    throw;
  } catch (const TransportError& error) {
    // Only a transport failure can lead to the saved list; a service that answered with an error
    // is taken at its word. The catalogue is tested before it is asked whether a file exists.
    if (!allowOffline || !connectionUnavailable(error) || !catalog_ || !catalog_->exists()) throw;
    return catalog_->load();
  }
}

void KessaClient::forgetDriveCatalog() {
  if (catalog_) catalog_->forget();
}

bool KessaClient::connectionUnavailable(const std::exception& error) {
  // The cast gives null for an exception of another type, which then counts as not offline. A
  // transport failure of another kind also gives false.
  const auto* transport = dynamic_cast<const TransportError*>(&error);
  return transport && transport->meansOffline();
}

}  // namespace kessa
