// A FileSystem over another that fails a chosen call and poses owners and modes: the n-th call
// of one kind from the moment it is armed fails with EIO or ENOSPC, once (transient) or from
// then on (persistent); and a posed path reports another owner or mode to every stat of it, and
// to every fstat of a descriptor opened at it through this object, so owner refusals need no
// root. Calls it does not fail pass on unchanged. Safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/ForwardingFileSystem.h"

namespace kessa::testing {

class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  // The kinds of call that can be failed, one per call of FileSystem.
  enum class Call {
    open,
    read,
    write,
    sync,
    rename,
    unlink,
    mkdir,
    stat,
    list,
    lock,
    link,
    setTimes,
    truncate,
    allocate,
    chmod,
  };
  // Whether calls after the failing one fail too.
  enum class Persistence { transient, persistent };

  explicit FaultInjectingFileSystem(FileSystem& target = FileSystem::real())
      : ForwardingFileSystem(target) {}

  // The `nth` call of `call` from now (1 = the next one) fails with `error` without reaching the
  // target; with `persistent`, every later call of that kind fails too, until disarm().
  void arm(Call call, int nth, int error = EIO, Persistence persistence = Persistence::transient);
  void disarm();
  // True once an armed call has failed since the last arm().
  bool fired() const;
  // Calls of `call` made since construction, failed ones included.
  std::int64_t calls(Call call) const;

  // Every stat of `path` (and fstat of a descriptor opened at it here) reports `owner` and/or
  // the permission bits `mode` in place of the real ones.
  void pose(const std::filesystem::path& path, std::optional<uid_t> owner,
            std::optional<mode_t> mode);

  UniqueFd open(const std::filesystem::path& path, int flags, mode_t mode) override;
  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override;
  void write(int fd, ByteView bytes, std::int64_t offset) override;
  void sync(int fd) override;
  // Counted and failed as a sync.
  void syncData(int fd) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void unlink(const std::filesystem::path& path, bool folder) override;
  void mkdir(const std::filesystem::path& path, mode_t mode) override;
  std::optional<FileFacts> stat(const std::filesystem::path& path, bool followLink) override;
  FileFacts stat(int fd) override;
  std::vector<std::filesystem::path> list(const std::filesystem::path& folder) override;
  // Counted and failed as a list.
  void listNames(const std::filesystem::path& folder,
                 const std::function<void(std::string_view name)>& visit) override;
  bool lock(int fd, bool wait) override;
  void link(const std::filesystem::path& existing, const std::filesystem::path& link) override;
  void setTimes(int fd, const std::filesystem::path& path, const timespec times[2]) override;
  void truncate(int fd, std::int64_t size) override;
  void allocate(int fd, std::int64_t offset, std::int64_t length) override;
  void chmod(int fd, const std::filesystem::path& path, mode_t mode) override;
  // The descriptor-relative calls, counted and failed as open, stat, unlink, rename (both
  // renames), mkdir and list.
  UniqueFd openAt(int folder, std::string_view name, int flags, mode_t mode) override;
  std::optional<FileFacts> statAt(int folder, std::string_view name) override;
  void unlinkAt(int folder, std::string_view name, bool isFolder) override;
  void renameAt(int fromFolder, std::string_view from, int toFolder, std::string_view to) override;
  void renameNoReplace(int fromFolder, std::string_view from, int toFolder,
                       std::string_view to) override;
  void mkdirAt(int folder, std::string_view name, mode_t mode) override;
  std::vector<std::string> listAt(int folder) override;

 private:
  struct Pose {
    std::optional<uid_t> owner;
    std::optional<mode_t> mode;
  };

  // Counts a call of `call` and throws when it is the one to fail.
  void enter(Call call, const std::filesystem::path& path = {});
  // `facts` as the pose of `path`, if any, has them.
  FileFacts posed(const std::filesystem::path& path, FileFacts facts) const;

  mutable std::mutex mutex_;
  std::map<Call, std::int64_t> calls_;
  bool armed_ = false;
  Call call_ = Call::open;
  int remaining_ = 0;
  int error_ = EIO;
  Persistence persistence_ = Persistence::transient;
  bool fired_ = false;
  std::map<std::filesystem::path, Pose> poses_;
  std::map<int, std::filesystem::path> opened_;  // descriptor to the path it was opened at
};

}  // namespace kessa::testing
