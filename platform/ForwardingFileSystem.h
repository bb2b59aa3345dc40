// A FileSystem that passes every call on to another, unchanged: the base of test doubles that
// override one call and leave the rest to the real thing. As safe for concurrent use as its
// target; the target must outlive it.
#pragma once

#include "platform/FileSystem.h"

namespace kessa {

// Hands each FileSystem call to the target given at construction and returns its result; what the
// target throws passes through. A derived class overrides the calls it wants to change and can
// still reach the plain behaviour through target(). Overrides do not affect one another here,
// because each method calls the target and not a sibling method.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  // Gives a mutable reference even from a const object, since constness does not extend to what
  // the reference member names.
  FileSystem& target() const { return target_; }

  // The descriptor comes from the target, and the methods below that take one hand it back to that
  // same target. Overriding this does not catch files opened through openAt().
  UniqueFd open(const std::filesystem::path& path, int flags, mode_t mode) override {
    return target_.open(path, flags, mode);
  }
  std::size_t read(int fd, std::span<std::uint8_t> bytes, std::int64_t offset) override {
    return target_.read(fd, bytes, offset);
  }
  void write(int fd, ByteView bytes, std::int64_t offset) override {
    target_.write(fd, bytes, offset);
  }
  void sync(int fd) override { target_.sync(fd); }
  void syncData(int fd) override { target_.syncData(fd); }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    target_.rename(from, to);
  }
  void unlink(const std::filesystem::path& path, bool folder) override {
    target_.unlink(path, folder);
  }
  void mkdir(const std::filesystem::path& path, mode_t mode) override { target_.mkdir(path, mode); }
  // A derived class that overrides one of the two stat() overloads hides the other from calls made
  // through the derived type, unless it adds a using-declaration.
  std::optional<FileFacts> stat(const std::filesystem::path& path, bool followLink) override {
    return target_.stat(path, followLink);
  }
  FileFacts stat(int fd) override { return target_.stat(fd); }
  std::vector<std::filesystem::path> list(const std::filesystem::path& folder) override {
    return target_.list(folder);
  }
  // Goes to the target's listNames(), so an override of list() has no effect on it; a double that
  // alters listings must override both.
  void listNames(const std::filesystem::path& folder,
                 const std::function<void(std::string_view name)>& visit) override {
    target_.listNames(folder, visit);
  }
  bool lock(int fd, bool wait) override { return target_.lock(fd, wait); }
  void link(const std::filesystem::path& existing, const std::filesystem::path& link) override {
    target_.link(existing, link);
  }
  void setTimes(int fd, const std::filesystem::path& path, const timespec times[2]) override {
    target_.setTimes(fd, path, times);
  }
  void truncate(int fd, std::int64_t size) override { target_.truncate(fd, size); }
  void allocate(int fd, std::int64_t offset, std::int64_t length) override {
    target_.allocate(fd, offset, length);
  }
  void chmod(int fd, const std::filesystem::path& path, mode_t mode) override {
    target_.chmod(fd, path, mode);
  }
  UniqueFd openAt(int folder, std::string_view name, int flags, mode_t mode) override {
    return target_.openAt(folder, name, flags, mode);
  }
  std::optional<FileFacts> statAt(int folder, std::string_view name) override {
    return target_.statAt(folder, name);
  }
  void unlinkAt(int folder, std::string_view name, bool isFolder) override {
    target_.unlinkAt(folder, name, isFolder);
  }
  void renameAt(int fromFolder, std::string_view from, int toFolder, std::string_view to) override {
    target_.renameAt(fromFolder, from, toFolder, to);
  }
  // Forwarded apart from rename() and renameAt(); a double that is to fail or count renames needs
  // all three.
  void renameNoReplace(int fromFolder, std::string_view from, int toFolder,
                       std::string_view to) override {
    target_.renameNoReplace(fromFolder, from, toFolder, to);
  }
  void mkdirAt(int folder, std::string_view name, mode_t mode) override {
    target_.mkdirAt(folder, name, mode);
  }
  std::vector<std::string> listAt(int folder) override { return target_.listAt(folder); }

 private:
  // Held by reference and not owned; the reference also leaves the class without assignment.
  FileSystem& target_;
};

}  // namespace kessa
