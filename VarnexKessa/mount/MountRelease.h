// Taking a drive's volume down and waiting until the processes that served it have let go of its
// private folder: the shared steps detachOwnedMount and waitForNativeRelease, and the sweeps built
// on them (a controller's unmount, the sign-out sweep unmountAll, renewal's detachForRenewal).
// Every operation blocks its thread (program runs, lock polling): the main thread runs them
// through offMain. Nothing here deletes saved changes: a failure leaves the volume mounted and
// the journal as it was. Failures are KessaFailure 400 or 409 with the messages below (the
// release wait's and the sweeps' of the unmount program included). Safe for concurrent use;
// nothing serialises two operations on one drive.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/records/JournalAccountBinding.h"
#include "VarnexKessa/app/SystemPrograms.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "VarnexKessa/mount/SidebarEntries.h"
#include "platform/Clock.h"

namespace varnex {

class MountRelease {
 public:
  static constexpr const char* kForeignVolume =
      "The drive location is in use by another volume. Eject that volume before reconnecting.";
  static constexpr const char* kBusyVolume =
      "Close this drive's open files, then try again. Your saved changes are kept on this device.";
  static constexpr const char* kUnverifiableSession =
      "Cannot verify the previous drive session. Saved changes are kept.";
  static constexpr const char* kStillClosing =
      "The previous drive session is still closing. Try again in a moment. Saved changes are kept.";
  static constexpr const char* kInvalidDrive = "Invalid drive identity.";
  static constexpr const char* kOlderDrive =
      "Close open files and eject this older drive before signing in again. Its saved changes "
      "have been kept.";
  static constexpr const char* kOtherAccount = "The mounted drive belongs to a different account.";
  // How long the release wait lasts at most, and how long it sleeps between tries.
  static constexpr double kReleaseSeconds = 20;
  static constexpr double kRetrySeconds = 0.1;

  // Everything given must outlive the value; `clock`'s monotonic time measures the release wait.
  MountRelease(const MountSystem& system, const SidebarEntries& sidebar,
               const SystemPrograms& programs, const ProgramRunner& runner,
               const kessa::Clock& clock = kessa::Clock::system())
      : system_(system), sidebar_(sidebar), programs_(programs), runner_(runner), clock_(clock) {}

  // Ejects the volume at `path` once it is proven the drive's own (an extension mount of
  // `resource`, or a helper mount ownedNativeMount accepts for it): `umount <path>` for a kernel
  // mount, `fusermount3 -u <path>` for a FUSE one, then the sidebar entry goes. A FUSE mount whose
  // session is stranded (MountSystem::nativeSessionIsStranded: its killed helper held by the
  // kernel behind a program's call into it) has its connection aborted first, which ends that
  // call and so the helper, and is detached lazily (`-u -z`), as the call may not have let go of
  // it yet. Nothing mounted there: only the sidebar entry goes. Throws 409 kForeignVolume
  // (touching nothing) or 409 kBusyVolume when the program fails or the path is still mounted
  // after it.
  void detachOwnedMount(const std::string& path,
                        const std::optional<std::filesystem::path>& resource) const;
  // Returns once native-session.lock and then write-journal/writer.lock of `resource` are free
  // (a missing one is free), within kReleaseSeconds of the clock's monotonic time taken once; the
  // deadline is tested only after a sleep. Throws 409 kUnverifiableSession for a lock that cannot
  // be opened (other than missing), is no regular file of the user or is open to others (a link
  // never opens); 409 kStillClosing after the deadline; kessa::Cancelled when `stop` asks. Every
  // lock file it opens is closed on every way out.
  void waitForNativeRelease(const std::filesystem::path& resource, std::stop_token stop) const;

  // A controller's unmount: detach at `mountPath` when set, wait for `resource` when set, then,
  // when the path is no longer mounted, remove its sidebar entry and the empty mount-point folder.
  void unmount(const std::optional<std::string>& mountPath,
               const std::optional<std::filesystem::path>& resource, std::stop_token stop) const;
  // The sign-out sweep over every drive folder (a real folder named by a drive identity) of
  // `<supportFolder>/Mounts`, their mount points under `mountRoot` (resolved): each mount of the
  // folder ejected, its locks awaited, its sidebar entry and empty mount point removed. Returns the
  // drive folders in name order; none without a Mounts folder. The first failure ends the sweep,
  // later folders untouched: what detachOwnedMount and the wait throw, or the listing's
  // std::system_error.
  std::vector<std::filesystem::path> unmountAll(const std::filesystem::path& supportFolder,
                                                const std::filesystem::path& mountRoot,
                                                std::stop_token stop) const;
  // Before the connection `endpoint`/`token`/`binding` mounts `drive` again: keeps a live volume
  // of the same account and token, ejects one of the same account otherwise, refuses another
  // account's (409 kOtherAccount) or one mounted without a binding (409 kOlderDrive); with nothing
  // mounted only waits for the locks. Throws 400 kInvalidDrive, the binding's 409, and what the
  // reading of the old mount.json, detachOwnedMount and the wait throw.
  void detachForRenewal(const std::string& endpoint, const std::string& token,
                        const kessa::JournalAccountBinding& binding, const std::string& drive,
                        const std::filesystem::path& supportFolder,
                        const std::filesystem::path& mountRoot, std::stop_token stop) const;

  // The mount point of `drive` under the resolved `root`: Drive- and its first 8 characters.
  static std::string mountPointOf(const std::filesystem::path& root, const std::string& drive);

 private:
  // Removes the sidebar entry of `path` and, when empty, its folder (failures ignored).
  void forget(const std::string& path) const;

  const MountSystem& system_;
  const SidebarEntries& sidebar_;
  const SystemPrograms& programs_;
  const ProgramRunner& runner_;
  const kessa::Clock& clock_;
};

}  // namespace varnex
