// A small in-memory drive for the mount service's tests: files by path, each with the inode "i"
// and its path, and a log of every call ("operation argument"). "/boom" fails as no KessaFailure
// would. Not for concurrent use.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "KessaCore/drive/MountDrive.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"

namespace kessa::testing {

// Keeps file entries but no contents: an operation finds its entry by path or inode, changes
// fields where it needs to and returns a copy. Tests set up files with add(), run the service
// against the drive, then look at `calls`, count() or at(). Some operations log before they look
// the inode up and others after, so whether a failed call leaves a log line depends on the
// operation. The root folder exists from construction on.
class LoggingDrive : public MountDrive {
 public:
  LoggingDrive() { add("/", "directory"); }

  // Adds or overwrites: an entry already at `path` is reset to these values. The returned
  // reference lets a test set further fields, and since it points into a std::map node, later adds
  // leave it valid until this entry is removed or renamed.
  FileEntry& add(const std::string& path, const std::string& kind = "file", std::int64_t size = 0) {
    FileEntry& file = files_[path];
    file = FileEntry{.drive = "d",
                     .path = path,
                     .inode = "i" + path,
                     .kind = kind,
                     .head = std::nullopt,
                     .size = size,
                     .modified = 1,
                     .mode = std::nullopt,
                     .xattrs = std::nullopt};
    return file;
  }
  // The file at `path`, which must exist.
  FileEntry& at(const std::string& path) { return files_.at(path); }
  // The calls of `operation` logged so far.
  std::size_t count(const std::string& operation) const {
    // The blank after the operation keeps a name from matching a longer one: "entry " does not
    // match "entryAt /a".
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(),
                      [&](const auto& call) { return call.starts_with(operation + " "); }));
  }
  std::vector<std::string> calls;

  // byInode() runs before log() is entered, so an unknown inode throws without leaving a log line.
  FileEntry entry(const std::string& inode) override { return log("entry", inode, byInode(inode)); }
  FileEntry refreshedEntry(const std::string& inode) override {
    return log("refreshedEntry", inode, byInode(inode));
  }
  FileEntry entryAt(const std::string& path) override {
    calls.push_back("entryAt " + path);
    // Logged before it throws, so the failed call can still be counted.
    if (path == "/boom") throw std::runtime_error("not a KessaFailure");
    const auto found = files_.find(path);
    if (found == files_.end()) throw KessaFailure(KessaFailure::kNotFound, "No such file.");
    return found->second;
  }
  FileEntry resolvedEntry(const std::string& path) override {
    calls.push_back("resolvedEntry " + path);
    const auto found = files_.find(path);
    if (found == files_.end()) throw KessaFailure(KessaFailure::kNotFound, "No such file.");
    return found->second;
  }
  std::vector<FileEntry> list(const std::string& inode) override {
    calls.push_back("list " + inode);
    std::vector<FileEntry> children;
    const std::string folder = byInode(inode).path;
    for (const auto& [path, file] : files_) {
      // A child's parent is its path up to the last slash: "/a/b" gives "/a". For "/a" that slash
      // is at 0, so one character is kept to give "/" rather than an empty string. The root is
      // skipped because it would otherwise count as its own child.
      if (path != "/" && path.substr(0, path.rfind('/') == 0 ? 1 : path.rfind('/')) == folder) {
        children.push_back(file);
      }
    }
    return children;
  }
  // What heldBytes answers, whatever it is asked, without a log line.
  std::map<std::string, std::int64_t> held;
  std::map<std::string, std::int64_t> heldBytes(const std::string&, bool) override { return held; }
  FileEntry create(const std::string& path, bool directory) override {
    calls.push_back("create " + path + (directory ? " directory" : " file"));
    return add(path, directory ? "directory" : "file");
  }
  FileEntry write(const std::string& inode, std::int64_t offset, ByteView bytes) override {
    FileEntry& file = byInode(inode);
    // A write can only grow the file: on 3 bytes, 1 byte at offset 1 leaves the size 3, and 2
    // bytes at offset 5 make it 7.
    file.size = std::max<std::int64_t>(file.size, offset + static_cast<std::int64_t>(bytes.size()));
    return log("write", inode, file);
  }
  FileEntry truncate(const std::string& inode, std::int64_t length) override {
    FileEntry& file = byInode(inode);
    file.size = length;
    return log("truncate", inode + " " + std::to_string(length), file);
  }
  FileEntry metadata(const std::string& inode, std::optional<std::int64_t>,
                     const std::optional<std::map<std::string, std::string>>& xattrs) override {
    FileEntry& file = byInode(inode);
    // Replaces the whole set instead of merging, and an absent map counts as an empty one. The
    // unnamed time argument is ignored.
    file.xattrs = Json(xattrs.value_or(std::map<std::string, std::string>{})).dump();
    return log("metadata", inode, file);
  }
  FileEntry setModified(const std::string& inode, double value) override {
    FileEntry& file = byInode(inode);
    file.modified = value;
    return log("setModified", inode, file);
  }
  void sync() override { calls.push_back("sync"); }
  void remove(const std::string& inode) override {
    // Logged before the lookup, so removing an unknown inode leaves a line and then throws.
    calls.push_back("remove " + inode);
    files_.erase(byInode(inode).path);
  }
  FileEntry rename(const std::string& inode, const std::string& destination,
                   const std::optional<std::string>& replacing) override {
    calls.push_back("rename " + inode + " " + destination + " " + replacing.value_or("-"));
    // A copy, because erasing the old path destroys the entry that byInode() refers to. The inode
    // stays as it was: "/a" renamed to "/b" is still "i/a". An entry at the destination is
    // overwritten whatever `replacing` says, which is only logged.
    FileEntry moved = byInode(inode);
    files_.erase(moved.path);
    moved.path = destination;
    files_[destination] = moved;
    return moved;
  }
  Bytes readForMount(const std::string& inode, std::int64_t offset, std::int64_t length) override {
    calls.push_back("readForMount " + inode + " " + std::to_string(offset) + " " +
                    std::to_string(length));
    // At most 3 bytes, whatever the offset or the file's size: a length of 1 gives "x", 10 gives
    // "xxx". The inode is not looked up, and the length must not be negative.
    return Bytes(static_cast<std::size_t>(std::min<std::int64_t>(length, 3)), 'x');
  }

 private:
  // Searches every entry, since the map is keyed by path and a renamed file's inode no longer
  // matches its path.
  FileEntry& byInode(const std::string& inode) {
    for (auto& [path, file] : files_) {
      if (file.inode == inode) return file;
    }
    throw KessaFailure(KessaFailure::kNotFound, "No such file.");
  }
  FileEntry log(const char* operation, const std::string& argument, const FileEntry& file) {
    calls.push_back(std::string(operation) + " " + argument);
    return file;
  }

  // Each key equals its entry's `path`; remove() relies on this to erase by path, and rename()
  // changes both together.
  std::map<std::string, FileEntry> files_;
};

}  // namespace kessa::testing
