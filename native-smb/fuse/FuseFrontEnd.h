// The mount helper's FUSE front end: serves a served::ServedFileSystem (the adapter the SMB server
// also serves) at a mount point through the kernel's FUSE interface, with the mount's source and
// type "fuse.<subtype>" as given, no "allow_other" (only the mounting user reaches it) and the
// kernel's permission checks. libfuse takes the mount with the process's own rights: mount(2)
// as root, Debian's setuid fusermount3 otherwise. Requests are served by kThreads threads of
// its own until stop(); remote changes are pushed to the kernel's caches by invalidateAll().
// Unmounting is the caller's (fusermount3 -u or umount); stop() then ends the connection.
//
// made --mount()--> serving --stop()--> stopped (the connection closed with the session).
// mount() once, from one thread; stop() and invalidateAll() from any thread, also together.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "native-smb/fuse/FuseOperations.h"
#include "platform/UniqueFd.h"

namespace fusefront {

class FuseFrontEnd {
 public:
  static constexpr int kThreads = 4;

  // `filesystem` must outlive this and must be a served::Opener; `log` and `clock` as in
  // FuseOperations.
  FuseFrontEnd(served::ServedFileSystem& filesystem, FuseOperations::Log log,
               const kessa::Clock& clock = kessa::Clock::system());
  // stop(), then the session ends: libfuse detaches its mount if it is still there (the caller
  // has normally unmounted it before) and closes the connection.
  ~FuseFrontEnd();
  FuseFrontEnd(const FuseFrontEnd&) = delete;
  FuseFrontEnd& operator=(const FuseFrontEnd&) = delete;

  // Mounts at `target` with `source` as the mount's source and `subtype`, then starts serving.
  // Throws std::runtime_error "FUSE mount failed" (libfuse has written why on standard error)
  // and std::system_error for the system's own failures.
  void mount(const std::filesystem::path& target, const std::string& source,
             const std::string& subtype);

  // Ends the serving threads once their current requests are answered. Later calls do nothing.
  void stop();

  // Tells the kernel to drop every attribute and page it keeps of the mount and every file's
  // name, so the next access asks the file system again; folders' names expire by themselves.
  // Does nothing unless serving.
  void invalidateAll();

 private:
  void serve();

  FuseOperations operations_;
  static void end(fuse_session* session);

  std::unique_ptr<fuse_session, void (*)(fuse_session*)> session_{nullptr, end};
  kessa::UniqueFd stopEvent_;
  std::atomic<bool> serving_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fusefront
