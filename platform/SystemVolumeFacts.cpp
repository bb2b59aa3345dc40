/*
 * Tells which volume holds a path, how large it is and of what type. An identity is found by going
 * from the path's device number to the mount table's entry, from there to the entry's source, and
 * then to the link in the UUID folder that resolves to the same place. Identities are cached by
 * mount id under mutex_; sizes and types are read afresh at each call.
 */
#include "platform/SystemVolumeFacts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/FolderListing.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

// count × unit, clamped to the int64_t maximum. Dividing first finds the overflow before it
// happens: with a unit of 4096, a count of 2251799813685247 still fits and one more gives the
// maximum.
std::int64_t bytesOf(std::uint64_t count, std::uint64_t unit) {
  constexpr auto kMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (unit != 0 && count > kMaximum / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(count * unit);
}

// The unique id of the mount holding `path`; none when the kernel does not tell one. Throws
// std::system_error when `path` cannot be examined.
std::optional<std::uint64_t> uniqueMountId(const fs::path& path) {
  const std::optional<FileFacts> facts = FileSystem::real().stat(path, true);
  if (!facts) throw std::system_error(ENOENT, std::generic_category(), path.string());
  return facts->mount;
}

// Where `path` leads once every link is followed; none when it leads nowhere.
std::optional<fs::path> destination(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

const VolumeFacts& VolumeFacts::system() {
  static const SystemVolumeFacts facts;
  return facts;
}

MountTable::Entry SystemVolumeFacts::mountOf(const fs::path& path) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  std::ifstream in(mountTable_, std::ios::binary);
  if (!in.is_open()) throw std::system_error(EIO, std::generic_category(), mountTable_.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<MountTable::Entry> entry =
      MountTable::find(MountTable::parse(text.str()), static_cast<std::uint64_t>(status.st_dev));
  if (!entry) throw std::system_error(EIO, std::generic_category(), path.string());
  return std::move(*entry);
}

std::optional<std::string> SystemVolumeFacts::identity(const fs::path& path) const {
  return identityOfMount(path, uniqueMountId(path));
}

std::optional<std::string> SystemVolumeFacts::identityOfMount(
    const fs::path& path, std::optional<std::uint64_t> mount) const {
  // Without an id there is no key to keep the answer under, so it is looked up each time.
  if (!mount) return lookUpIdentity(path);
  {
    MutexLock lock(mutex_);
    if (auto found = identities_.find(*mount); found != identities_.end()) return found->second;
  }
  // The lookup reads files, so it runs without the lock. Two threads may both do it for a new
  // mount; try_emplace then keeps the first result.
  std::optional<std::string> identity = lookUpIdentity(path);
  MutexLock lock(mutex_);
  identities_.try_emplace(*mount, identity);
  return identity;
}

std::optional<std::string> SystemVolumeFacts::lookUpIdentity(const fs::path& path) const {
  const MountTable::Entry mount = mountOf(path);
  // A source such as tmpfs or server:/export is not an absolute path and leads to no device.
  if (!fs::path(mount.source).is_absolute()) return std::nullopt;
  const std::optional<fs::path> device = destination(mount.source);
  if (!device) return std::nullopt;
  std::vector<fs::path> links;
  try {
    links = FolderListing::entries(uuidLinks_);
  } catch (const std::system_error&) {
    return std::nullopt;  // a machine without the folder names no volume
  }
  // Both sides are resolved, since the source may itself be a link; a link that leads nowhere
  // gives none and so cannot equal the device.
  for (const fs::path& link : links) {
    if (destination(link) == device) return link.filename().string();
  }
  return std::nullopt;
}

VolumeFacts::Capacity SystemVolumeFacts::capacity(const fs::path& path) const {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return {bytesOf(status.f_blocks, status.f_frsize), bytesOf(status.f_bavail, status.f_frsize)};
}

// The table's type, with variants of one protocol brought to one name: smb3 gives smbfs, nfs4
// gives nfs, ext4 stays ext4. A std::system_error from mountOf() becomes none.
std::optional<std::string> SystemVolumeFacts::typeName(const fs::path& path) const {
  std::string type;
  try {
    type = mountOf(path).type;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (type == "cifs" || type == "smb3") return "smbfs";
  if (type == "nfs" || type == "nfs4") return "nfs";
  return type;
}

}  // namespace kessa
