// The app's controller of one drive's mount: it prepares the drive's private folder
// <support>/Mounts/<drive> and its mount.json (the private mount configuration the journal host
// and the helper read: docs/mount-configuration.md) after, for a drive new to this computer, its
// empty journal (so a configuration never stands without one), chooses the mount point
// <resolved mount root>/Drive-<first 8 characters of the drive>, adopts a live mount of the same
// connection, refuses a foreign or another connection's one, checks that the service accepts the
// drive's local writes, releases what a previous session still holds, and starts the mount helper
// (or the file-system extension's mount command, where there is one). Two drives whose ids share
// their first 8 characters share one mount point: the second is refused while the first is
// mounted. Destroying the controller neither unmounts nor stops a helper: it only abandons a mount
// task still running. Belongs to the main thread; the context must outlive it.
//
//   idle --start()--> idle (adopted, or thrown)
//   idle --start()--> mounting --task--> mounted (failure absent) | failed (failure set) --> idle
//   mounting --start()--> mounting (ignored)
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/client/ClientEnvironment.h"
#include "KessaCore/network/NetworkPolicy.h"
#include "KessaCore/records/JournalAccountBinding.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/SystemPrograms.h"
#include "VarnexKessa/mount/HelperLauncher.h"
#include "VarnexKessa/mount/IMountController.h"
#include "VarnexKessa/mount/MountRelease.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "VarnexKessa/mount/SidebarEntries.h"
#include "platform/TaskGroup.h"

namespace varnex {

// What every controller of the app shares; each part must outlive the controllers.
struct MountContext {
  MainExecutor& executor;
  kessa::TaskGroup& workers;
  const MountSystem& system;
  const SidebarEntries& sidebar;
  const SystemPrograms& programs;
  const ProgramRunner& runner;
  const HelperLauncher& launcher;
  const MountRelease& release;
  // The clients of the capability check are made with it.
  kessa::ClientEnvironment clientEnvironment = {};
};

// The connection and drive a controller mounts, and its folders.
struct MountRequest {
  std::string endpoint;  // the connection's endpoint, absolute text
  std::string token;
  std::optional<kessa::JournalAccountBinding> binding;
  std::string drive;  // as the model passes it
  std::string name;   // the drive's display name
  std::filesystem::path supportFolder;
  std::filesystem::path helperFolder;  // holds VarnexNativeMount and VarnexJournalHost
  std::filesystem::path mountRoot;
  kessa::NetworkPolicy networkPolicy = kessa::NetworkPolicy::balanced;
};

class NativeMount final : public IMountController {
 public:
  static constexpr const char* kInvalidDrive = "Invalid drive identity.";
  static constexpr const char* kNoAccess = "Cannot access the drive location.";
  static constexpr const char* kPreviousConnection =
      "This drive is using a previous connection. Close its open files and reconnect it.";
  static constexpr const char* kStillInUse = "The drive location is still in use.";
  static constexpr const char* kLocalFiles =
      "The mount location contains local files. Move them before mounting this drive.";
  static constexpr const char* kNotConnected =
      "Could not connect this drive. Try mounting it again. Saved changes are kept on this device.";
  static constexpr const char* kNotReconnected =
      "Could not reconnect this drive. Your files are kept.";
  static constexpr const char* kNoTransport =
      "Could not start the drive connection. Reinstall Varnex Kessa if this continues. Your saved "
      "changes are kept.";

  NativeMount(const MountContext& context, MountRequest request);
  NativeMount(const NativeMount&) = delete;
  NativeMount& operator=(const NativeMount&) = delete;

  const std::optional<std::string>& mountPath() const override { return mountPath_; }
  const std::optional<std::string>& failure() const override { return failure_; }
  bool mounting() const override { return mounting_; }
  const std::optional<std::filesystem::path>& resourceDirectory() const override {
    return resource_;
  }
  const std::string& drive() const override { return request_.drive; }
  const std::string& name() const override { return request_.name; }

  // Prepares and checks at once, then starts the mount task, whose outcome shows in mountPath(),
  // failure() and mounting(); adopts a live mount of the same connection instead (no task); does
  // nothing while mounting. Throws KessaFailure 400 kInvalidDrive (nothing made), 403 kNoAccess,
  // 409 kPreviousConnection (mountPath set, the mount untouched), 409 MountRelease::kForeignVolume
  // (mountPath set), the binding's 409, and the file system's std::system_error.
  void start() override;
  // Renames the drive and starts again, then waits for the outcome: returns once it is mounted;
  // throws KessaFailure 503 with failure() (else kNotReconnected), what start() throws, or
  // kessa::Cancelled. Use from a MainTask: co_await-ed as a task of its own is not possible, so
  // it is a task the caller starts and watches (done(), failure()).
  MainTask reopen(std::string name) override;
  // Writes the per-drive copy network-policy.json of `policy` (atomically); nothing before
  // start() made the private folder. Throws the file system's std::system_error.
  void setNetworkPolicy(kessa::NetworkPolicy policy) override;
  // True when the mount point holds this drive's own helper mount whose session no longer runs.
  bool interrupted() const override;
  // The work of ejecting this controller's volume and waiting for its session to let go, for
  // offMain: MountRelease::unmount of the fields as they are now.
  std::function<void(std::stop_token)> unmount() const override;

 private:
  MainTask mountTask(std::string mountPoint, std::filesystem::path resource,
                     std::string configuration, bool journalExists);

  const MountContext& context_;
  MountRequest request_;
  std::optional<std::string> mountPath_;
  std::optional<std::string> failure_;
  bool mounting_ = false;
  std::optional<std::filesystem::path> resource_;
  // Last: destroyed first, so an abandoned task never resumes into the fields above.
  MainTask task_;
};

}  // namespace varnex
