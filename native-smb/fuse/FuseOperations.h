// The FUSE front end's requests: each low-level request the kernel sends becomes calls of the
// served::ServedFileSystem the SMB server also serves (the same adapter, its same checks and its
// same POSIX errors), and exactly one reply. Node ids come from FuseNodes; open files and folder
// listings are handles kept here. Names that cannot be path elements (ServableName), and names with
// ":" (which the adapter reads as a named stream), are left out of listings with one log line each
// and cannot be created. Named streams are the "user." extended attributes. Symbolic links, hard
// links and device nodes are refused with EPERM, as on a file system without them. Attributes a
// reply gave are kept for the kernel's next question (KnownAttributes), and a file system with
// served::ChangesWithAttributes makes files, folders and times with the attributes in the reply,
// so a file unpacked costs its lookup, its creation, its writes, its time and its sync.
// Safe for concurrent use: the kernel's requests arrive on several threads at once.
#pragma once

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "native-smb/fuse/FuseNodes.h"
#include "native-smb/fuse/KnownAttributes.h"
#include "native-smb/interface/File.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/Stat.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace fusefront {

class FuseOperations {
 public:
  // How long the kernel may keep a name's node and a node's attributes without asking again,
  // and this front end the attributes a reply gave it; a remote change invalidates all of them
  // at once (docs/native-session.md).
  static constexpr double kCacheSeconds = 1.0;

  using Log = std::function<void(const std::string& line)>;

  // `filesystem` must outlive this and must also be a served::Opener; `log` takes one line per
  // left-out name and per reason of an EIO no POSIX error explains (and may be called from any
  // request thread). `clock` (whose monotonic time says when kept attributes expire) must
  // outlive this.
  FuseOperations(served::ServedFileSystem& filesystem, Log log,
                 const kessa::Clock& clock = kessa::Clock::system());

  // The table to hand fuse_session_new, whose user data must then be this object.
  static const fuse_lowlevel_ops& table();

  // The known nodes, for invalidating the kernel's caches after a remote change.
  const FuseNodes& nodes() const { return nodes_; }

  // A change that did not come through the kernel (a remote change, a restore) may have
  // touched any file: no page the kernel read before it is kept by a later open. Call before
  // the kernel is told to drop what it holds, so an open racing the change keeps nothing old.
  // No attribute kept before it answers the kernel again either.
  void changedElsewhere() {
    outsideChanges_.fetch_add(1);
    known_.changedEverywhere();
  }

  // Hands `line` to the log unless it was handed before.
  void logOnce(const std::string& line);

  // The largest write request the kernel is asked to send: one mount request's worth.
  static constexpr unsigned kMaximumWrite = 1048576;

  // The connection's start: asks the kernel for write requests of up to kMaximumWrite bytes.
  // The kernel's write-back cache stays off: with it the kernel keeps a file's size and time as
  // its own and takes neither from the file system again while it holds the file, so a file
  // another device made longer or shorter would keep its old size here.
  void init(fuse_conn_info* connection);

  // Each request: one reply, or an error reply with the failure's POSIX number (EIO for a
  // failure without one, whose reason is logged once).
  void lookup(fuse_req_t request, fuse_ino_t parent, const char* name);
  void forget(fuse_req_t request, fuse_ino_t node, std::uint64_t count);
  void forgetMany(fuse_req_t request, std::size_t count, fuse_forget_data* forgets);
  void getattr(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void setattr(fuse_req_t request, fuse_ino_t node, struct stat* wanted, int fields,
               fuse_file_info* file);
  void opendir(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void readdir(fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset,
               fuse_file_info* file, bool plus);
  void releasedir(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* file);
  void mknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode, dev_t device);
  void open(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void read(fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset,
            fuse_file_info* file);
  void write(fuse_req_t request, fuse_ino_t node, const char* bytes, std::size_t size, off_t offset,
             fuse_file_info* file);
  void flush(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void fsync(fuse_req_t request, fuse_ino_t node, int dataOnly, fuse_file_info* file);
  void fsyncdir(fuse_req_t request, fuse_ino_t node, int dataOnly, fuse_file_info* file);
  void release(fuse_req_t request, fuse_ino_t node, fuse_file_info* file);
  void unlink(fuse_req_t request, fuse_ino_t parent, const char* name);
  void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode);
  void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name);
  void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
              const char* newName, unsigned int flags);
  void statfs(fuse_req_t request, fuse_ino_t node);
  void setxattr(fuse_req_t request, fuse_ino_t node, const char* name, const char* value,
                std::size_t size, int flags);
  void getxattr(fuse_req_t request, fuse_ino_t node, const char* name, std::size_t size);
  void listxattr(fuse_req_t request, fuse_ino_t node, std::size_t size);
  void removexattr(fuse_req_t request, fuse_ino_t node, const char* name);

 private:
  struct OpenFile;
  struct Listing;

  std::string pathOf(fuse_ino_t node) const;
  // The path of `name` in `parent`; ENAMETOOLONG for a name or path longer than the drive holds,
  // EINVAL for a name no file of the drive can have.
  std::string childPath(fuse_ino_t parent, const char* name) const;
  // The stream path of the "user." attribute `name` of `node`; ENOTSUP for other namespaces.
  std::string streamPath(fuse_ino_t node, const char* name) const;
  // True when a listed name can be served; logs a left-out one once.
  bool listable(const std::string& name);
  // The entry of `name` in `parent` with `stat`, its node remembered (one lookup counted) and,
  // with `mark`, `stat` kept for it as learnt from a request made after `mark`.
  fuse_entry_param entryOf(fuse_ino_t parent, const std::string& name, const served::Stat& stat,
                           std::optional<KnownAttributes::Mark> mark);
  // The attributes of `node`: those kept, else asked of its open file `open` (may be null) or of
  // its path, and kept.
  served::Stat attributesOf(fuse_ino_t node, const OpenFile* open);
  // The node of `name` in `parent`, if known, changed (KnownAttributes::changed).
  void changedAt(fuse_ino_t parent, const std::string& name);
  std::shared_ptr<OpenFile> openFileOf(const fuse_file_info* file);
  void keepOpen(fuse_file_info* file, std::unique_ptr<served::File> opened, fuse_ino_t node);
  // Opens `path` for `file` (truncated when its flags say so and it was not `created` empty).
  void openWith(fuse_ino_t node, fuse_file_info* file, const std::string& path, bool created);
  // Keeps `opened` as the open file of `file`, `changes` the count of outside changes read
  // before it was opened.
  void keepOpened(fuse_ino_t node, fuse_file_info* file, std::unique_ptr<served::File> opened,
                  bool created, std::uint64_t changes);
  void syncIfWritten(OpenFile& file, bool always);

  // Constant after construction.
  served::ServedFileSystem& filesystem_;
  const Log log_;
  FuseNodes nodes_;        // own synchronisation
  KnownAttributes known_;  // own synchronisation
  std::atomic<std::uint64_t> outsideChanges_ = 0;

  kessa::Mutex mutex_;
  std::uint64_t nextHandle_ GUARDED_BY(mutex_) = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<OpenFile>> files_ GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, std::shared_ptr<Listing>> listings_ GUARDED_BY(mutex_);
  std::set<std::string> loggedNames_ GUARDED_BY(mutex_);
  std::set<std::string> loggedFailures_ GUARDED_BY(mutex_);
};

}  // namespace fusefront
