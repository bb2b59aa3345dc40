// A file system that offers only the required operations of the contract, none of the optional
// ones (no open files, streams, renames with options, basic information, name or label): the
// server's fallbacks are what serves it. It forwards every call to a local folder, and can be
// told to fail one path's stat, as a file removed between a listing and its stat would.
#pragma once

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "native-smb/interface/ServedFileSystem.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"

namespace smb::testing {

class PlainFilesystem : public served::ServedFileSystem {
 public:
  explicit PlainFilesystem(std::filesystem::path root) : local_(std::move(root)) {}

  // Stat of `path` fails with ENOENT from now on, though the path is still listed.
  void hide(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    hidden_ = path;
  }

  void close() override {}
  void deleteDir(const std::string& path) override { local_.deleteDir(path); }
  void deleteFile(const std::string& path) override { local_.deleteFile(path); }
  std::vector<served::DirEntry> listDir(const std::string& path) override {
    return local_.listDir(path);
  }
  void mkDir(const std::string& path, std::uint16_t mode) override { local_.mkDir(path, mode); }
  kessa::Bytes readFile(const std::string& path) override { return local_.readFile(path); }
  std::string readLink(const std::string& path) override { return local_.readLink(path); }
  void rename(const std::string& from, const std::string& to) override { local_.rename(from, to); }
  served::Stat stat(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (path == hidden_) throw std::system_error(ENOENT, std::generic_category(), path);
    }
    return local_.stat(path);
  }
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t mode) override {
    local_.writeFile(path, bytes, mode);
  }

 private:
  kessa::testing::LocalFolderFilesystem local_;
  std::mutex mu_;
  std::string hidden_;
};

}  // namespace smb::testing
