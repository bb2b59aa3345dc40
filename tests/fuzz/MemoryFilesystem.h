// Files, folders and streams in memory for the SMB and FUSE fuzz targets: it starts with one
// folder and one file after reset(), opens files for writing, keeps modification times as the
// journal host keeps them (seconds as a double), and keeps writes below 16 MiB so that the
// fuzzer measures code, not memory. One operation at a time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "native-smb/interface/BasicInfoSetter.h"
#include "native-smb/interface/HostTime.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/interface/WritableFile.h"

namespace fuzz {

// Throws the errno value as a std::system_error, which is how the methods below report a refusal.
// Being [[noreturn]], it can end a function that must return a value, as in readLink().
[[noreturn]] inline void fail(int number) {
  throw std::system_error(number, std::generic_category());
}

// Files, folders and streams ("/a.txt:s", kept as files) in memory; folders have no content
// entry.
class MemoryFilesystem : public served::ServedFileSystem,
                         public served::Opener,
                         public served::StreamFileSystem,
                         public served::BasicInfoSetter {
 public:
  // Nothing else fills the maps at the start: before the first call even "/" is unknown and
  // stat("/") fails with ENOENT. Calling it again drops whatever an earlier round left behind.
  void reset() {
    files_ = {{"/a.txt", kessa::bytesOf("hello")}};
    folders_ = {"/", "/docs"};
    times_.clear();
  }

  void close() override {}
  void deleteDir(const std::string& path) override {
    if (folders_.erase(path) == 0) fail(ENOENT);
    times_.erase(path);
  }
  void deleteFile(const std::string& path) override {
    if (files_.erase(path) == 0) fail(ENOENT);
    times_.erase(path);
  }
  std::vector<served::DirEntry> listDir(const std::string& path) override {
    if (folders_.count(path) == 0) fail(ENOENT);
    std::vector<served::DirEntry> entries;
    // The closing slash keeps siblings apart: "/docs" gives "/docs/", which "/docs2/x" does not
    // match. The root already ends in one.
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const auto& [name, content] : files_) {
      // rfind() with position 0 can match only at the start, so this is a prefix test that does
      // not search the whole name.
      if (name.rfind(prefix, 0) == 0) entries.push_back({name.substr(prefix.size()), 1, 0});
    }
    return entries;
  }
  void mkDir(const std::string& path, std::uint16_t) override {
    // insert() reports false for a folder already in the set, which becomes EEXIST.
    if (!folders_.insert(path).second) fail(EEXIST);
  }
  kessa::Bytes readFile(const std::string& path) override { return contentOf(path); }
  std::string readLink(const std::string&) override { fail(EINVAL); }
  void rename(const std::string& from, const std::string& to) override {
    const auto found = files_.find(from);
    if (found == files_.end()) fail(ENOENT);
    // The content is moved out first, because erasing the entry destroys it. An existing file at
    // the target is replaced.
    kessa::Bytes content = std::move(found->second);
    files_.erase(found);
    files_[to] = std::move(content);
    // Without this, a replaced target's time would stay on the new content when the source has no
    // time of its own.
    times_.erase(to);
    if (const auto time = times_.find(from); time != times_.end()) {
      times_[to] = time->second;
      times_.erase(time);
    }
  }
  served::Stat stat(const std::string& path) override {
    // Stays empty unless setBasicInfo() has stored a time for the path.
    std::optional<served::FileTimePoint> modified;
    if (const auto time = times_.find(path); time != times_.end()) {
      modified = served::HostTime::fromSeconds(time->second);
    }
    // Folders must be answered first: they have no entry in files_, so contentOf() below would
    // fail with ENOENT.
    if (folders_.count(path) != 0)
      return {1, served::Stat::kModeDirectory | 0755, 0, std::nullopt, modified};
    return {2, served::Stat::kModeRegular | 0644, contentOf(path).size(), std::nullopt, modified};
  }
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t) override {
    if (folders_.count(path) != 0) fail(EISDIR);
    files_[path] = kessa::Bytes(bytes.begin(), bytes.end());
  }
  std::unique_ptr<served::File> openFile(const std::string& path) override {
    // Called only for its ENOENT when the file does not exist; opening never creates one.
    contentOf(path);
    return std::make_unique<MemoryFile>(*this, path);
  }
  void setBasicInfo(const std::string& path, std::optional<served::FileTimePoint> lastWrite,
                    std::uint32_t) override {
    // Refuses an unknown path with ENOENT before a time is stored for it.
    stat(path);
    if (lastWrite) times_[path] = served::HostTime::toSeconds(*lastWrite);
  }
  std::vector<served::StreamInfo> listStreams(const std::string& path) override {
    std::vector<served::StreamInfo> streams;
    // For "/a.txt" the prefix is "/a.txt:", so the key "/a.txt:s" is listed as "s".
    const std::string prefix = path + ":";
    for (const auto& [name, content] : files_) {
      if (name.rfind(prefix, 0) == 0) {
        streams.push_back({name.substr(prefix.size()), static_cast<std::int64_t>(content.size())});
      }
    }
    return streams;
  }

 private:
  // Holds a path rather than the content, so each call looks the file up again and sees changes
  // made through other handles. The owner must outlive it.
  class MemoryFile : public served::WritableFile {
   public:
    MemoryFile(MemoryFilesystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    void close() override {}
    std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
      if (offset < 0) fail(EINVAL);
      const kessa::Bytes& content = owner_.contentOf(path_);
      // Reading at or past the end gives 0 bytes, and this also keeps the subtraction below from
      // wrapping around.
      if (static_cast<std::uint64_t>(offset) >= content.size()) return 0;
      // With "hello", offset 3 and a 64-byte buffer, this is min(64, 2) = 2.
      const std::size_t count = std::min(buffer.size(), content.size() - offset);
      std::copy_n(content.begin() + offset, count, buffer.begin());
      return count;
    }
    std::int64_t size() override { return owner_.contentOf(path_).size(); }
    void writeAt(kessa::ByteView bytes, std::int64_t offset) override {
      // Beyond 16 MiB the fuzzer would only measure memory.
      if (offset < 0 || offset > (16 << 20)) fail(EINVAL);
      kessa::Bytes& content = owner_.files_[path_];
      // Grows the content but never shrinks it: 3 bytes at offset 7 of "hello" make it 10 long,
      // while 1 byte at offset 0 leaves it at 5.
      if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
    }
    void truncate(std::int64_t size) override {
      if (size < 0 || size > (16 << 20)) fail(EINVAL);
      owner_.files_[path_].resize(size);
    }
    void sync() override {}

   private:
    MemoryFilesystem& owner_;
    const std::string path_;
  };

  // The existence check shared by reads, stat() and openFile(). The reference points into the map,
  // so it must not be used after that entry is erased.
  const kessa::Bytes& contentOf(const std::string& path) {
    const auto found = files_.find(path);
    if (found == files_.end()) fail(ENOENT);
    return found->second;
  }

  std::map<std::string, kessa::Bytes> files_;
  std::set<std::string> folders_;
  std::map<std::string, double> times_;  // seconds since 1970, as the host keeps them
};

}  // namespace fuzz
