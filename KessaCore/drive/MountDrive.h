// What the mount service asks of a drive: the entries, listings, changes and reads of a mounted
// drive by path or by inode. JournalDrive is the drive that serves a mount; the interface lets
// the service's dispatch be shown on its own. Implementations are safe for concurrent use and
// throw KessaFailure (404 for a missing item, 409 while the drive is not active) or Cancelled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Bytes.h"

namespace kessa {

class MountDrive {
 public:
  virtual ~MountDrive() = default;

  // The known entry of `inode`, without network.
  virtual FileEntry entry(const std::string& inode) = 0;
  // The entry of `inode` after a bounded refresh from the service.
  virtual FileEntry refreshedEntry(const std::string& inode) = 0;
  // The entry at `path`, loading the folders above it as needed.
  virtual FileEntry entryAt(const std::string& path) = 0;
  // The entry at `path` or, when no name there is spelled so, at the path whose every element
  // equals this one's under Unicode simple case folding (first in byte order among several).
  virtual FileEntry resolvedEntry(const std::string& path) = 0;
  // The live children of the folder `inode`.
  virtual std::vector<FileEntry> list(const std::string& inode) = 0;
  // The bytes that hold data of the file at `path`, or with `children` of each file in the
  // folder at `path`, by inode, for those holding fewer than their size (a hole left by a
  // lengthening truncation or a write past the end holds none); a file left out holds its size.
  virtual std::map<std::string, std::int64_t> heldBytes(const std::string& path, bool children) = 0;
  // The entry at `path` as entryAt() gives it, with the bytes it holds as heldBytes(path, false)
  // gives them (none for a folder). A drive that learns both in one lookup overrides this.
  struct HeldEntry {
    FileEntry entry;
    std::map<std::string, std::int64_t> held;
  };
  virtual HeldEntry heldEntryAt(const std::string& path) { return withHeld(entryAt(path)); }
  // The same for refreshedEntry(inode).
  virtual HeldEntry refreshedHeldEntry(const std::string& inode) {
    return withHeld(refreshedEntry(inode));
  }

  // Changes, each in the journal when it returns (a crash of the process loses none); on
  // disk at the latest once sync() returned.
  // Makes every change that returned before the call durable on disk.
  virtual void sync() = 0;
  virtual FileEntry create(const std::string& path, bool directory) = 0;
  virtual FileEntry write(const std::string& inode, std::int64_t offset, ByteView bytes) = 0;
  virtual FileEntry truncate(const std::string& inode, std::int64_t length) = 0;
  // Sets the mode and the whole extended-attribute map (name to base64), each when given.
  virtual FileEntry metadata(const std::string& inode, std::optional<std::int64_t> mode,
                             const std::optional<std::map<std::string, std::string>>& xattrs) = 0;
  virtual FileEntry setModified(const std::string& inode, double value) = 0;
  virtual void remove(const std::string& inode) = 0;
  // Moves `inode` to `destination`, replacing the entry `replacing` there when given.
  virtual FileEntry rename(const std::string& inode, const std::string& destination,
                           const std::optional<std::string>& replacing) = 0;

  // The bytes of [offset, offset + length) as the user saved them, shorter at the end.
  // REQUIRES: 0 <= offset, 0 <= length.
  virtual Bytes readForMount(const std::string& inode, std::int64_t offset,
                             std::int64_t length) = 0;
  // As readForMount, into the front of `into`: the bytes' count. A drive that can copy them
  // there from its caches without a buffer of its own overrides this; by default it is
  // readForMount and one copy. REQUIRES: 0 <= offset, 0 <= length <= into.size().
  virtual std::size_t readForMountInto(const std::string& inode, std::int64_t offset,
                                       std::int64_t length, std::span<std::uint8_t> into) {
    const Bytes bytes = readForMount(inode, offset, length);
    std::copy(bytes.begin(), bytes.end(), into.begin());
    return bytes.size();
  }

 protected:
  // `entry` with the bytes heldBytes() says it holds.
  HeldEntry withHeld(FileEntry entry) {
    HeldEntry found{.entry = std::move(entry), .held = {}};
    if (!found.entry.isDirectory()) found.held = heldBytes(found.entry.path, false);
    return found;
  }
};

}  // namespace kessa
