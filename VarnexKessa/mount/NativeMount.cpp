#include "VarnexKessa/mount/NativeMount.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/MutationJournal.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/records/KessaIdentity.h"
#include "VarnexKessa/mount/MountKinds.h"
#include "platform/CreateFolders.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;

constexpr std::int64_t kMaximumConfiguration = 262144;
constexpr const char* kJournalFolder = "write-journal";

// The previous mount.json as an object; none when missing, unreadable, malformed or no object.
std::optional<kessa::Json> previousConfiguration(const fs::path& file) {
  try {
    kessa::Json object = kessa::json::parse(kessa::PrivateFiles().read(
        file, kMaximumConfiguration, kessa::PrivateFiles::Check::closed));
    if (object.is_object()) return object;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The same connection: endpoint and token equal, the binding absent from both or equal.
bool sameConnection(const std::optional<kessa::Json>& previous, const kessa::Json& next) {
  if (!previous || previous->empty()) return false;
  for (const char* key : {"endpoint", "token"}) {
    const auto member = previous->find(key);
    if (member == previous->end() || !member->is_string() || *member != next.at(key)) return false;
  }
  const auto before = previous->find("journalBinding");
  const auto now = next.find("journalBinding");
  if ((before == previous->end()) != (now == next.end())) return false;
  return before == previous->end() || *before == *now;
}

// A client of the request's connection, as the journal host makes it (no metrics or policy).
std::unique_ptr<kessa::KessaClient> clientFor(const MountRequest& request,
                                              const kessa::ClientEnvironment& environment) {
  const auto location = kessa::ContentCacheLocation::managed(request.supportFolder);
  return request.binding
             ? std::make_unique<kessa::KessaClient>(request.endpoint, request.token,
                                                    *request.binding, std::nullopt, std::nullopt,
                                                    location, environment)
             : std::make_unique<kessa::KessaClient>(request.endpoint, request.token, std::nullopt,
                                                    std::nullopt, location, environment);
}

// Throws when the service cannot take this drive's local writes, unless the service is out of
// reach and the drive's root is kept offline.
void checkCapabilities(const MountRequest& request, const kessa::ClientEnvironment& environment,
                       std::stop_token stop) {
  std::unique_ptr<kessa::KessaClient> client = clientFor(request, environment);
  kessa::CloudJournalTransport transport(*client);
  try {
    transport.verifyFileSystemSupport(stop);
    transport.verifyCloneSupport(stop);
  } catch (const std::exception& failure) {
    if (!kessa::KessaClient::connectionUnavailable(failure)) throw;
    std::optional<std::vector<kessa::FileEntry>> listing;
    try {
      listing = client->offlineListing(request.drive, "/");
    } catch (const std::exception&) {
    }
    if (!listing) throw;
  }
}

// Makes the drive's empty journal, for its connection's account, when it has none. mount.json
// says that the drive saves its writes in that journal, and a drive folder whose configuration
// says so without the journal reads as saved changes gone missing, which refuses every later
// connection: an app killed, or a helper failing, between the configuration and the journal
// host's first open would leave exactly that. So the journal comes first, made beside and
// renamed into place, so that a crash leaves the whole journal or none. Only while the drive is
// closed (its previous session released).
void createMissingJournal(const MountRequest& request, const kessa::ClientEnvironment& environment,
                          const fs::path& resource) {
  const fs::path journal = resource / kJournalFolder;
  std::error_code missing;
  if (fs::exists(fs::symlink_status(journal, missing))) return;
  const fs::path partial = resource / (std::string(kJournalFolder) + ".new");
  fs::remove_all(partial);
  const std::string identity = clientFor(request, environment)->journalIdentity(request.drive);
  kessa::MutationJournal::openWriter(partial, identity, request.drive,
                                     kessa::MutationJournal::kDriveQuotas);
  fs::rename(partial, journal);
  kessa::PrivateFiles().syncFolder(resource);
}

// Clears the drive's journal when it belongs to another account and nothing of it waits: all it
// holds is a copy of that account's tree, which the journal host would refuse for this account
// (409 kForeignJournal) and so lock the drive for good. Its waiting changes, had it any, would
// be kept: inspectForAccount then refuses, and the mount fails with that reason. True when it
// cleared the journal. Only while the drive is closed (its previous session released).
bool clearIdleForeignJournal(const MountRequest& request,
                             const kessa::ClientEnvironment& environment,
                             const fs::path& resource) {
  const fs::path journal = resource / kJournalFolder;
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(journal, missing))) return false;
  const std::string identity = clientFor(request, environment)->journalIdentity(request.drive);
  if (kessa::JournalInspector::inspectForAccount(journal, identity, request.drive)) return false;
  // Renamed away first, so that a crash leaves the whole journal or none.
  const fs::path cleared = resource / (std::string(kJournalFolder) + ".cleared");
  fs::remove_all(cleared);
  fs::rename(journal, cleared);
  kessa::PrivateFiles().syncFolder(resource);
  fs::remove_all(cleared);
  return true;
}

// The mount point: made 0700 at once (never wider for a moment, which an app killed there would
// leave behind and the helper refuses), and an empty folder of the user's own that stands there
// already narrowed to 0700, so an earlier crash does not refuse the mount for good. Throws 409
// kLocalFiles when it holds anything, and the file system's errors.
void preparePrivateMountPoint(const fs::path& mountPoint) {
  kessa::createFolders(mountPoint, 0700);
  if (fs::directory_iterator(mountPoint) != fs::directory_iterator()) {
    throw KessaFailure(KessaFailure::kConflict, NativeMount::kLocalFiles);
  }
  struct stat facts {};
  if (::lstat(mountPoint.c_str(), &facts) != 0) {
    throw std::system_error(errno, std::generic_category(), mountPoint.string());
  }
  if (S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 0077) != 0 &&
      ::chmod(mountPoint.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), mountPoint.string());
  }
}

std::string textOf(const std::exception& failure) {
  if (const auto* kessa = dynamic_cast<const KessaFailure*>(&failure)) return kessa->message();
  return failure.what();
}

}  // namespace

NativeMount::NativeMount(const MountContext& context, MountRequest request)
    : context_(context), request_(std::move(request)) {}

void NativeMount::setNetworkPolicy(kessa::NetworkPolicy policy) {
  if (!resource_) return;
  kessa::PrivateFiles().writeJson(policy, *resource_ / "network-policy.json",
                                  kessa::PrivateFiles::Durability::atomic);
}

void NativeMount::start() {
  if (mounting_) return;
  if (!kessa::KessaIdentity::uuid(request_.drive)) {
    throw KessaFailure(KessaFailure::kInvalidInput, kInvalidDrive);
  }
  const kessa::PrivateFiles files;
  const fs::path support = request_.supportFolder;
  const fs::path resource = support / "Mounts" / request_.drive;
  files.folder(resource);
  resource_ = resource;
  setNetworkPolicy(request_.networkPolicy);

  kessa::Json configuration = {{"endpoint", request_.endpoint},
                               {"token", request_.token},
                               {"drive", request_.drive},
                               {"name", request_.name},
                               {"cacheSupportDirectory", support.string()}};
  if (request_.binding) {
    request_.binding->validate(request_.endpoint, request_.token);
    configuration["journalBinding"] = request_.binding->toJson();
  }
  const std::optional<kessa::Json> previous = previousConfiguration(resource / "mount.json");

  files.folder(request_.mountRoot);
  std::error_code unresolved;
  const fs::path root = fs::canonical(request_.mountRoot, unresolved);
  if (unresolved) throw KessaFailure(KessaFailure::kRefused, kNoAccess);
  const std::string mountPoint = MountRelease::mountPointOf(root, request_.drive);
  mountPath_ = mountPoint;

  if (context_.system.isMounted(mountPoint, resource_)) {
    if (!sameConnection(previous, configuration)) {
      throw KessaFailure(KessaFailure::kConflict, kPreviousConnection);
    }
    context_.sidebar.show(mountPoint, request_.name);
    return;
  }
  std::error_code missing;
  const bool journalExists = fs::exists(fs::symlink_status(resource / kJournalFolder, missing));
  configuration["durableWrites"] = true;
  std::string serialised = kessa::json::write(configuration);

  // Only a stale mount of this drive's own helper may stand there: the task detaches it.
  if (const std::optional<MountInfo> info = context_.system.mountInfo(mountPoint)) {
    if (!MountKinds::isHelper(info->kind) ||
        !context_.system.ownedNativeMount(mountPoint, info->source, resource_)) {
      throw KessaFailure(KessaFailure::kConflict, MountRelease::kForeignVolume);
    }
  }
  failure_.reset();
  mounting_ = true;
  task_ = mountTask(mountPoint, resource, std::move(serialised), journalExists);
  task_.start(context_.executor, context_.workers);
}

MainTask NativeMount::mountTask(std::string mountPoint, fs::path resource,
                                std::string configuration, bool journalExists) {
  // Each awaited work is a named local: GCC 12 destroys a lambda temporary inside a co_await
  // expression twice.
  try {
    if (!journalExists) {
      auto check =
          offMain([request = request_, environment = context_.clientEnvironment](
                      std::stop_token stop) { checkCapabilities(request, environment, stop); });
      co_await check;
    }
    const MountRelease& release = context_.release;
    const bool occupied = context_.system.mountInfo(mountPoint).has_value();
    auto released =
        offMain([&release, occupied, mountPoint, resource, journalExists, request = request_,
                 environment = context_.clientEnvironment](std::stop_token stop) {
          if (occupied) release.detachOwnedMount(mountPoint, resource);
          release.waitForNativeRelease(resource, stop);
          if (!journalExists || clearIdleForeignJournal(request, environment, resource))
            createMissingJournal(request, environment, resource);
        });
    co_await released;
    if (context_.system.mountInfo(mountPoint)) {
      throw KessaFailure(KessaFailure::kConflict, kStillInUse);
    }
    // The token is in clear here, for the journal host: a complete private file or nothing.
    kessa::PrivateFiles().replace(resource / "mount.json", kessa::bytesOf(configuration),
                                  kessa::PrivateFiles::Durability::durable, 0600);
    preparePrivateMountPoint(mountPoint);

    std::vector<std::string> command;
    if (MountSystem::helperIsExecutable(request_.helperFolder)) {
      command = {request_.helperFolder.string(), resource.string(), request_.drive, mountPoint};
    } else if (!context_.programs.extensionMount.empty()) {
      command = context_.programs.extensionMount;
      command.push_back(resource.string());
      command.push_back(mountPoint);
    }
    const bool helper = MountSystem::helperIsExecutable(request_.helperFolder);
    auto transport = offMain([&launcher = context_.launcher, &runner = context_.runner, helper,
                              command](std::stop_token) -> ProgramResult {
      if (command.empty()) return {-1, kNoTransport};
      if (helper) return launcher.launchNative(command[0], command[1], command[2], command[3]);
      return runner.run(command.front(),
                        std::vector<std::string>(command.begin() + 1, command.end()));
    });
    const ProgramResult result = co_await transport;
    if (result.status == 0 && mountPath_ && context_.system.isMounted(*mountPath_, resource_)) {
      context_.sidebar.show(mountPoint, request_.name);
    } else {
      failure_ = result.output.empty() ? kNotConnected : result.output;
    }
  } catch (const std::exception& failure) {
    failure_ = textOf(failure);
  }
  mounting_ = false;
}

MainTask NativeMount::reopen(std::string name) {
  request_.name = std::move(name);
  start();
  while (mounting_) {
    auto pause = sleepOrCancel(0.05);
    co_await pause;
  }
  if (mountPath_ && context_.system.isMounted(*mountPath_, resource_)) co_return;
  throw KessaFailure(KessaFailure::kUnavailable, failure_.value_or(kNotReconnected));
}

bool NativeMount::interrupted() const {
  if (!mountPath_) return false;
  const std::optional<MountInfo> info = context_.system.mountInfo(*mountPath_);
  if (!info || !MountKinds::isHelper(info->kind)) return false;
  return context_.system.ownedNativeMount(*mountPath_, info->source, resource_) &&
         !context_.system.nativeSessionIsRunning(resource_);
}

std::function<void(std::stop_token)> NativeMount::unmount() const {
  return [&release = context_.release, path = mountPath_,
          resource = resource_](std::stop_token stop) { release.unmount(path, resource, stop); };
}

}  // namespace varnex
