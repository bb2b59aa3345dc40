/*
 * Stands in front of the real file system so that tests can make a chosen call fail or report a
 * different owner or mode. Each operation first passes enter(), which counts it and may throw, and
 * only then is forwarded, so an injected failure leaves the files untouched. mutex_ guards the
 * armed fault, counters, poses and descriptor paths, and is released before forwarding, so a call
 * that blocks does not hold up the others.
 */
#include "tests/support/FaultInjectingFileSystem.h"

#include <system_error>

namespace kessa::testing {

namespace fs = std::filesystem;

// Counting starts at arming and covers only calls of this kind; with `nth` 1 the next one fails.
// Arming again replaces the earlier fault and clears fired_.
void FaultInjectingFileSystem::arm(Call call, int nth, int error, Persistence persistence) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  call_ = call;
  remaining_ = nth;
  error_ = error;
  persistence_ = persistence;
  fired_ = false;
}

// fired_ and the counters stay as they are, so a test can still read them afterwards.
void FaultInjectingFileSystem::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

bool FaultInjectingFileSystem::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

std::int64_t FaultInjectingFileSystem::calls(Call call) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

void FaultInjectingFileSystem::pose(const fs::path& path, std::optional<uid_t> owner,
                                    std::optional<mode_t> mode) {
  std::lock_guard lock(mutex_);
  // The path is normalized as text only: "/a/./b" and "/a/b" share a pose, but a symbolic link and
  // its target do not. A second pose for a path replaces the first entirely, including a field now
  // left empty.
  poses_[path.lexically_normal()] = Pose{owner, mode};
}

void FaultInjectingFileSystem::enter(Call call, const fs::path& path) {
  std::lock_guard lock(mutex_);
  // Counted before the fault is decided, so calls that are made to fail are included.
  ++calls_[call];
  if (!armed_ || call != call_) return;
  // With `nth` 3 the first two calls lower the count to 2 and then 1, and the third throws. The
  // count then stays at 1, so a fault that is not transient hits each later call of the kind until
  // disarm().
  if (remaining_ > 1) {
    --remaining_;
    return;
  }
  fired_ = true;
  if (persistence_ == Persistence::transient) armed_ = false;
  throw std::system_error(error_, std::generic_category(),
                          path.empty() ? "injected failure" : path.string());
}

// Takes the lock itself, so callers must not hold it. An empty owner or mode in the pose keeps the
// real value.
FileFacts FaultInjectingFileSystem::posed(const fs::path& path, FileFacts facts) const {
  std::lock_guard lock(mutex_);
  const auto found = poses_.find(path.lexically_normal());
  if (found == poses_.end()) return facts;
  if (found->second.owner) facts.owner = *found->second.owner;
  if (found->second.mode) facts.permissions = *found->second.mode;
  return facts;
}

UniqueFd FaultInjectingFileSystem::open(const fs::path& path, int flags, mode_t mode) {
  enter(Call::open, path);
  UniqueFd fd = ForwardingFileSystem::open(path, flags, mode);
  std::lock_guard lock(mutex_);
  // Remembers the path for stat(int), which gets only a number. The system reuses descriptor
  // numbers, so a later open overwrites the older path.
  opened_[fd.get()] = path;
  return fd;
}

std::size_t FaultInjectingFileSystem::read(int fd, std::span<std::uint8_t> bytes,
                                           std::int64_t offset) {
  enter(Call::read);
  return ForwardingFileSystem::read(fd, bytes, offset);
}

void FaultInjectingFileSystem::write(int fd, ByteView bytes, std::int64_t offset) {
  enter(Call::write);
  ForwardingFileSystem::write(fd, bytes, offset);
}

void FaultInjectingFileSystem::sync(int fd) {
  enter(Call::sync);
  ForwardingFileSystem::sync(fd);
}

void FaultInjectingFileSystem::syncData(int fd) {
  // Shares its kind with sync(), so a fault or count for sync covers both.
  enter(Call::sync);
  ForwardingFileSystem::syncData(fd);
}

void FaultInjectingFileSystem::rename(const fs::path& from, const fs::path& to) {
  // The error names the target, not the source.
  enter(Call::rename, to);
  ForwardingFileSystem::rename(from, to);
}

void FaultInjectingFileSystem::unlink(const fs::path& path, bool folder) {
  enter(Call::unlink, path);
  ForwardingFileSystem::unlink(path, folder);
}

void FaultInjectingFileSystem::mkdir(const fs::path& path, mode_t mode) {
  enter(Call::mkdir, path);
  ForwardingFileSystem::mkdir(path, mode);
}

std::optional<FileFacts> FaultInjectingFileSystem::stat(const fs::path& path, bool followLink) {
  enter(Call::stat, path);
  std::optional<FileFacts> facts = ForwardingFileSystem::stat(path, followLink);
  // A pose changes facts but does not make a missing file appear: no facts stay no facts.
  if (facts) facts = posed(path, *facts);
  return facts;
}

FileFacts FaultInjectingFileSystem::stat(int fd) {
  enter(Call::stat);
  const FileFacts facts = ForwardingFileSystem::stat(fd);
  fs::path path;
  {
    std::lock_guard lock(mutex_);
    const auto found = opened_.find(fd);
    if (found != opened_.end()) path = found->second;
  }
  // A descriptor with no recorded path keeps its real facts.
  return path.empty() ? facts : posed(path, facts);
}

std::vector<fs::path> FaultInjectingFileSystem::list(const fs::path& folder) {
  enter(Call::list, folder);
  return ForwardingFileSystem::list(folder);
}

void FaultInjectingFileSystem::listNames(const fs::path& folder,
                                         const std::function<void(std::string_view name)>& visit) {
  // One listing is one call, however many names it visits, and a fault comes before the first
  // visit.
  enter(Call::list, folder);
  ForwardingFileSystem::listNames(folder, visit);
}

bool FaultInjectingFileSystem::lock(int fd, bool wait) {
  // An injected fault arrives as an exception, not as the false result.
  enter(Call::lock);
  return ForwardingFileSystem::lock(fd, wait);
}

void FaultInjectingFileSystem::link(const fs::path& existing, const fs::path& link) {
  enter(Call::link, link);
  ForwardingFileSystem::link(existing, link);
}

void FaultInjectingFileSystem::setTimes(int fd, const fs::path& path, const timespec times[2]) {
  enter(Call::setTimes, path);
  ForwardingFileSystem::setTimes(fd, path, times);
}

void FaultInjectingFileSystem::truncate(int fd, std::int64_t size) {
  enter(Call::truncate);
  ForwardingFileSystem::truncate(fd, size);
}

void FaultInjectingFileSystem::allocate(int fd, std::int64_t offset, std::int64_t length) {
  enter(Call::allocate);
  ForwardingFileSystem::allocate(fd, offset, length);
}

void FaultInjectingFileSystem::chmod(int fd, const fs::path& path, mode_t mode) {
  enter(Call::chmod, path);
  ForwardingFileSystem::chmod(fd, path, mode);
}

UniqueFd FaultInjectingFileSystem::openAt(int folder, std::string_view name, int flags,
                                          mode_t mode) {
  // Only the name reaches the error text, as the folder is known here just by its descriptor.
  enter(Call::open, std::string(name));
  return ForwardingFileSystem::openAt(folder, name, flags, mode);
}

// Poses are kept by path and are not applied here, so the real facts come back.
std::optional<FileFacts> FaultInjectingFileSystem::statAt(int folder, std::string_view name) {
  enter(Call::stat, std::string(name));
  return ForwardingFileSystem::statAt(folder, name);
}

void FaultInjectingFileSystem::unlinkAt(int folder, std::string_view name, bool isFolder) {
  enter(Call::unlink, std::string(name));
  ForwardingFileSystem::unlinkAt(folder, name, isFolder);
}

void FaultInjectingFileSystem::renameAt(int fromFolder, std::string_view from, int toFolder,
                                        std::string_view to) {
  enter(Call::rename, std::string(to));
  ForwardingFileSystem::renameAt(fromFolder, from, toFolder, to);
}

void FaultInjectingFileSystem::renameNoReplace(int fromFolder, std::string_view from, int toFolder,
                                               std::string_view to) {
  // All three rename operations share one kind, so `nth` counts across them.
  enter(Call::rename, std::string(to));
  ForwardingFileSystem::renameNoReplace(fromFolder, from, toFolder, to);
}

void FaultInjectingFileSystem::mkdirAt(int folder, std::string_view name, mode_t mode) {
  enter(Call::mkdir, std::string(name));
  ForwardingFileSystem::mkdirAt(folder, name, mode);
}

std::vector<std::string> FaultInjectingFileSystem::listAt(int folder) {
  // No path is passed, so the error text is "injected failure".
  enter(Call::list);
  return ForwardingFileSystem::listAt(folder);
}

}  // namespace kessa::testing
