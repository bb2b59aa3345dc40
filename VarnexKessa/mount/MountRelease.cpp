/*
 * Takes volumes down in a fixed order: prove the mount belongs to the drive, unmount it, wait for
 * the two session locks, then tidy the sidebar and the mount point. detachOwnedMount and
 * waitForNativeRelease do the work, and the single unmount, the sweep and the renewal combine
 * them. State is not kept between calls: the mount table is asked again after each step that may
 * have changed it. A failed step throws, so the steps behind it do not run.
 */
#include "VarnexKessa/mount/MountRelease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/records/KessaIdentity.h"
#include "VarnexKessa/mount/MountKinds.h"
#include "platform/Cancelled.h"
#include "platform/FuseConnection.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using kessa::KessaFailure;

// The largest mount.json read back; the journal host refuses larger ones too.
constexpr std::int64_t kMaximumConfiguration = 262144;

[[noreturn]] void conflict(const char* message) {
  throw KessaFailure(KessaFailure::kConflict, message);
}

// Waits for the lock `file`: true once free or missing.
void awaitLock(const fs::path& file, double deadline, const kessa::Clock& clock,
               std::stop_token stop) {
  kessa::UniqueFd fd;
  try {
    fd = kessa::PrivateFiles().open(file, O_RDWR, kessa::PrivateFiles::Check::closed);
  } catch (const std::system_error& failure) {
    // With no lock file there is no holder to wait for; any other failure to open leaves the
    // question open and is refused.
    if (failure.code() == std::errc::no_such_file_or_directory) return;
    conflict(MountRelease::kUnverifiableSession);
  }
  for (;;) {
    // The lock is taken only to learn that its holder has gone, and given back at once so that the
    // next session can take it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      ::flock(fd.get(), LOCK_UN);
      return;
    }
    // EWOULDBLOCK means another holder and EINTR a signal; both are worth another try, any other
    // error is not.
    if (errno != EWOULDBLOCK && errno != EINTR) conflict(MountRelease::kStillClosing);
    clock.sleepFor(MountRelease::kRetrySeconds, stop);
    // Tested after the sleep, so even a deadline already passed allows one try at the lock.
    if (clock.monotonicSeconds() >= deadline) conflict(MountRelease::kStillClosing);
  }
}

// What renewal needs of the old mount.json to tell whose volume is mounted.
struct Previous {
  std::string endpoint;
  std::string token;
  std::optional<kessa::JournalAccountBinding> binding;
};

Previous readPrevious(const fs::path& resource) {
  const kessa::Json object = kessa::json::parse(kessa::PrivateFiles().read(
      resource / "mount.json", kMaximumConfiguration, kessa::PrivateFiles::Check::closed));
  Previous previous{kessa::json::required<std::string>(object, "endpoint"),
                    kessa::json::required<std::string>(object, "token"), std::nullopt};
  // A missing and a null journalBinding both leave the binding unset, which detachForRenewal
  // answers with kOlderDrive.
  if (const auto binding = object.find("journalBinding");
      binding != object.end() && !binding->is_null()) {
    previous.binding = kessa::JournalAccountBinding::fromJson(*binding);
  }
  return previous;
}

}  // namespace

// A drive "0f3a9c21-..." gives "<root>/Drive-0f3a9c21".
std::string MountRelease::mountPointOf(const fs::path& root, const std::string& drive) {
  return (root / ("Drive-" + drive.substr(0, 8))).string();
}

// Called only once the table shows no mount at `path`; rmdir leaves a folder that still has
// content alone.
void MountRelease::forget(const std::string& path) const {
  sidebar_.hide(path);
  ::rmdir(path.c_str());
}

void MountRelease::detachOwnedMount(const std::string& path,
                                    const std::optional<fs::path>& resource) const {
  const std::optional<MountInfo> info = system_.mountInfo(path);
  if (!info) {
    sidebar_.hide(path);
    return;
  }
  // Both proofs need the private folder, so without `resource` no mount counts as the drive's own
  // and the call ends in kForeignVolume.
  const bool own =
      MountSystem::extensionMountOf(*info, resource) ||
      (MountKinds::isHelper(info->kind) && system_.ownedNativeMount(path, info->source, resource));
  if (!own) conflict(kForeignVolume);
  // The kernel lets a stranded helper end only once the call it is held behind ends.
  const bool stranded = info->isFuse() && system_.nativeSessionIsStranded(resource);
  // Has to come before fusermount: the abort ends the call that keeps the killed helper from
  // exiting, and with it the helper's hold on the locks awaited later.
  if (stranded) kessa::FuseConnection::abort(programs_.fuseConnections, info->major, info->minor);
  // Only argv: the path is never seen by a shell.
  const ProgramResult result =
      info->isFuse()
          ? runner_.run(programs_.fusermount, stranded ? std::vector<std::string>{"-u", "-z", path}
                                                       : std::vector<std::string>{"-u", path})
          : runner_.run(programs_.umount, {path});
  // A zero exit status is not enough; the path must also have left the mount table.
  if (result.status != 0 || system_.mountInfo(path)) conflict(kBusyVolume);
  sidebar_.hide(path);
}

void MountRelease::waitForNativeRelease(const fs::path& resource, std::stop_token stop) const {
  // Monotonic: a change of the wall clock neither ends the wait early nor stretches it.
  const double deadline = clock_.monotonicSeconds() + kReleaseSeconds;
  // Both waits share one deadline: if the first lock takes 15 of the 20 seconds, about 5 remain
  // for the second.
  awaitLock(resource / "native-session.lock", deadline, clock_, stop);
  awaitLock(resource / "write-journal" / "writer.lock", deadline, clock_, stop);
}

void MountRelease::unmount(const std::optional<std::string>& mountPath,
                           const std::optional<fs::path>& resource, std::stop_token stop) const {
  // Detaching comes first, as a helper still serving the volume holds its session lock and the
  // wait would run out.
  if (mountPath) detachOwnedMount(*mountPath, resource);
  if (resource) waitForNativeRelease(*resource, stop);
  // Looked up again after the wait, so a volume mounted there meanwhile keeps its sidebar entry.
  if (mountPath && !system_.mountInfo(*mountPath)) forget(*mountPath);
}

std::vector<fs::path> MountRelease::unmountAll(const fs::path& supportFolder,
                                               const fs::path& mountRoot,
                                               std::stop_token stop) const {
  const fs::path mounts = supportFolder / "Mounts";
  std::vector<fs::path> folders;
  std::error_code missing;
  fs::directory_iterator listing(mounts, missing);
  if (missing == std::errc::no_such_file_or_directory) return folders;
  if (missing) throw std::system_error(missing, mounts.string());
  for (const fs::directory_entry& entry : listing) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    // The link test is needed because is_directory follows links; a link to a folder would
    // otherwise pass.
    if (entry.is_symlink() || !entry.is_directory() || !kessa::KessaIdentity::uuid(name)) continue;
    folders.push_back(entry.path());
  }
  // The system lists in no set order: by name, so one sweep's order is the next one's too.
  std::sort(folders.begin(), folders.end());

  // The snapshot only selects candidates; each one is looked up afresh before it is detached.
  const std::vector<MountInfo> snapshot = system_.mountTable();
  std::error_code unresolved;
  const fs::path root = fs::weakly_canonical(mountRoot, unresolved);
  for (const fs::path& folder : folders) {
    kessa::Cancelled::check(stop);
    const std::string mountPoint = mountPointOf(unresolved ? mountRoot : root, folder.filename());
    std::vector<MountInfo> selected;
    for (const MountInfo& info : snapshot) {
      // Matching by path alone also selects a stranger's volume at the mount point, which
      // detachOwnedMount then refuses, ending the sweep. The other two tests find the drive's
      // mounts at other paths.
      if (info.path == mountPoint ||
          (MountKinds::isHelper(info.kind) &&
           system_.ownedNativeMount(info.path, info.source, folder)) ||
          MountSystem::extensionMountOf(info, folder)) {
        selected.push_back(info);
      }
    }
    for (const MountInfo& info : selected) {
      const std::optional<MountInfo> now = system_.mountInfo(info.path);
      if (!now) {
        sidebar_.hide(info.path);
        continue;
      }
      detachOwnedMount(info.path, folder);
    }
    // Awaited even when no mount was selected, since a helper can hold its locks after its mount
    // has gone.
    waitForNativeRelease(folder, stop);
    for (const MountInfo& info : selected) {
      if (!system_.mountInfo(info.path)) forget(info.path);
    }
    // Covers a mount point left behind with no row in the snapshot.
    if (!system_.mountInfo(mountPoint)) forget(mountPoint);
  }
  return folders;
}

void MountRelease::detachForRenewal(const std::string& endpoint, const std::string& token,
                                    const kessa::JournalAccountBinding& binding,
                                    const std::string& drive, const fs::path& supportFolder,
                                    const fs::path& mountRoot, std::stop_token stop) const {
  // Checked before `drive` becomes part of any path.
  if (!kessa::KessaIdentity::uuid(drive)) {
    throw KessaFailure(KessaFailure::kInvalidInput, kInvalidDrive);
  }
  binding.validate(endpoint, token);
  // Resolved as the mount start resolves it: the helper records the mount point that way.
  std::error_code unresolved;
  const fs::path root = fs::weakly_canonical(mountRoot, unresolved);
  const std::string mountPoint = mountPointOf(unresolved ? mountRoot : root, drive);
  const fs::path resource = supportFolder / "Mounts" / drive;
  if (!system_.mountInfo(mountPoint)) {
    waitForNativeRelease(resource, stop);
    return;
  }
  // The old connection is read and checked in full before anything is detached, so a refusal
  // leaves the volume mounted.
  const Previous previous = readPrevious(resource);
  if (!previous.binding) conflict(kOlderDrive);
  kessa::KessaClient::validatedURL(previous.endpoint);
  previous.binding->validate(previous.endpoint, previous.token);
  if (!previous.binding->belongsToSameAccount(binding)) conflict(kOtherAccount);
  // Returns without waiting: the live helper of a kept volume holds its lock, and the wait could
  // only end in kStillClosing.
  if (previous.token == token && system_.isMounted(mountPoint, resource)) return;
  // Reached for the same account with a new token, or with the same token when isMounted no longer
  // proves the mount live.
  detachOwnedMount(mountPoint, resource);
  waitForNativeRelease(resource, stop);
}

}  // namespace varnex
