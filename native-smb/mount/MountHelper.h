// The mount helper program's start and stop: it starts the drive's journal host, serves the
// drive as the one share of an SMB server on 127.0.0.1 over the journal bridge, prints the ready
// line {"journal_pid":N,"port":P} on standard output, invalidates the share once per read of the
// host's change pipe, and stops in order on SIGTERM or SIGINT, when the host ends, or when the
// server fails. One run per process: it owns the process's signal mask and standard streams.
//
// With a mount target the share and user come from the native session, which mounts it through
// the kernel's SMB client or, where that cannot be used, serves the same file system at the
// target through FUSE (docs/native-session.md); each remote change then also invalidates the
// kernel's caches of the FUSE mount, and the stop also unmounts. Stop states (each move is one
// call of a watcher or of stop()):
//   serving --stop signal--> closing (server closed; host input ended unless FUSE) --> stopped
//   serving --host ended---> host failed (server closed)                            --> stopped
//   serving --mount gone---> closing (server closed, host input ended)              --> stopped
//   any     --run returns--> stop(): FUSE unmounted and its requests answered, server closed,
//                            host input ended, host waited 15 s then killed, change pipe
//                            closed, session closed.
#pragma once

#include <string>
#include <vector>

#include "native-smb/mount/NativeSession.h"

namespace nativemount {

class MountHelper {
 public:
  // Share and user name when no mount target is given.
  static constexpr const char* kShareName = "kessa";
  static constexpr const char* kServerName = "LUMA";
  // How long a journal host may take to end after its input ended before it is killed.
  static constexpr int kHostStopSeconds = 15;
  // How often a mounted helper checks that its mount is still there.
  static constexpr int kMountCheckMilliseconds = 250;
  // The failure of a wrong argument count.
  static constexpr const char* kUsage =
      "expected journal host, private directory, drive and, to mount it, a mount target";

  // Runs the helper with `arguments` (the journal host program, the private folder, the drive
  // id, and optionally the mount target, where the share is then mounted through `system`
  // before the ready line and watched until it goes), reading the credential line from
  // standard input. Returns when the helper stopped without a fault (a stop signal, the mount
  // gone, an orderly server close); throws std::exception whose message is the failure line's
  // text otherwise. The stop sequence has run either way.
  static void run(const std::vector<std::string>& arguments, SystemMount system = {});
};

}  // namespace nativemount
