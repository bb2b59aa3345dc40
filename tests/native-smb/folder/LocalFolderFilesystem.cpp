#include "tests/native-smb/folder/LocalFolderFilesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/WritableFile.h"
#include "platform/UniqueFd.h"

namespace kessa::testing {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

smb::Stat statOf(const struct stat& status) {
  smb::Stat result;
  result.inode = status.st_ino;
  result.mode = static_cast<std::uint16_t>(status.st_mode & 0xFFFF);
  result.size = static_cast<std::uint64_t>(status.st_size);
  result.modTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) +
          std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return result;
}

class LocalFile : public smb::WritableFile, public smb::FileStatter {
 public:
  LocalFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  void close() override { fd_.reset(); }

  std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (offset < 0) throw std::system_error(EINVAL, std::generic_category(), "negative offset");
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                  offset + static_cast<std::int64_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("pread", path_);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  std::int64_t size() override { return static_cast<std::int64_t>(stat().size); }

  void writeAt(ByteView bytes, std::int64_t offset) override {
    if (offset < 0) throw std::system_error(EINVAL, std::generic_category(), "negative offset");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<std::int64_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("pwrite", path_);
      done += static_cast<std::size_t>(put);
    }
  }

  void truncate(std::int64_t size) override {
    if (::ftruncate(fd_.get(), size) != 0) fail("ftruncate", path_);
  }

  void sync() override {
    if (::fsync(fd_.get()) != 0) fail("fsync", path_);
  }

  smb::Stat stat() override {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) fail("fstat", path_);
    return statOf(status);
  }

 private:
  UniqueFd fd_;
  const std::filesystem::path path_;
};

}  // namespace

LocalFolderFilesystem::LocalFolderFilesystem(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path LocalFolderFilesystem::hostPath(const std::string& path) const {
  return root_.string() + path;
}

void LocalFolderFilesystem::deleteDir(const std::string& path) {
  if (::rmdir(hostPath(path).c_str()) != 0) fail("rmdir", hostPath(path));
}

void LocalFolderFilesystem::deleteFile(const std::string& path) {
  if (::unlink(hostPath(path).c_str()) != 0) fail("unlink", hostPath(path));
}

std::vector<smb::DirEntry> LocalFolderFilesystem::listDir(const std::string& path) {
  std::vector<smb::DirEntry> entries;
  for (const auto& child : std::filesystem::directory_iterator(hostPath(path))) {
    const bool folder = child.is_directory();
    entries.push_back(
        {child.path().filename().string(), static_cast<std::uint8_t>(folder ? 2 : 1), 0});
  }
  return entries;
}

void LocalFolderFilesystem::mkDir(const std::string& path, std::uint16_t mode) {
  if (::mkdir(hostPath(path).c_str(), mode) != 0) fail("mkdir", hostPath(path));
}

Bytes LocalFolderFilesystem::readFile(const std::string& path) {
  auto file = openFile(path);
  Bytes content(static_cast<std::size_t>(file->size()));
  content.resize(file->readAt(content, 0));
  return content;
}

std::string LocalFolderFilesystem::readLink(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(hostPath(path).c_str(), target, sizeof target);
  if (length < 0) fail("readlink", hostPath(path));
  return std::string(target, static_cast<std::size_t>(length));
}

void LocalFolderFilesystem::rename(const std::string& from, const std::string& to) {
  if (::rename(hostPath(from).c_str(), hostPath(to).c_str()) != 0) fail("rename", hostPath(from));
}

smb::Stat LocalFolderFilesystem::stat(const std::string& path) {
  struct stat status {};
  if (::stat(hostPath(path).c_str(), &status) != 0) fail("stat", hostPath(path));
  return statOf(status);
}

void LocalFolderFilesystem::writeFile(const std::string& path, ByteView bytes, std::uint16_t mode) {
  UniqueFd fd(::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) fail("open", hostPath(path));
  LocalFile file(std::move(fd), hostPath(path));
  file.writeAt(bytes, 0);
}

std::unique_ptr<smb::File> LocalFolderFilesystem::openFile(const std::string& path) {
  UniqueFd fd(::open(hostPath(path).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) fail("open", hostPath(path));
  return std::make_unique<LocalFile>(std::move(fd), hostPath(path));
}

void LocalFolderFilesystem::renameWithOptions(const std::string& from, const std::string& to,
                                              bool replace) {
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, hostPath(from).c_str(), AT_FDCWD, hostPath(to).c_str(), flags) != 0) {
    fail("rename", hostPath(from));
  }
}

void LocalFolderFilesystem::setBasicInfo(
    const std::string& path, std::optional<std::chrono::system_clock::time_point> lastWrite,
    std::uint32_t) {
  if (!lastWrite) return;
  const auto since = lastWrite->time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {seconds.count(),
       static_cast<long>(
           std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
  if (::utimensat(AT_FDCWD, hostPath(path).c_str(), times, 0) != 0)
    fail("utimensat", hostPath(path));
}

}  // namespace kessa::testing
