/*
 * Serves a host folder through the served file-system contract by putting one root in front of
 * each contract path and handing the work to Linux system calls. A path with a colon names a
 * stream, which is kept as an extended attribute of its file, so calls that accept streams split
 * the path first and settle the stored spelling of the name. Open files and streams each own a
 * descriptor and work on it without going back to the path. Failures leave as std::system_error
 * carrying an errno value, whether the kernel reported them or a check here did.
 */
#include "tests/native-smb/folder/LocalFolderFilesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/WritableFile.h"
#include "platform/ExtendedAttributes.h"
#include "platform/UnicodeText.h"
#include "platform/UniqueFd.h"

namespace kessa::testing {
namespace {

// Takes the error number from errno, so it belongs directly after the system call that failed.
// Where the number is decided by the code instead, refuse() throws the same exception type.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

served::Stat statOf(const struct stat& status) {
  served::Stat result;
  result.inode = status.st_ino;
  result.mode = static_cast<std::uint16_t>(status.st_mode & 0xFFFF);
  result.size = static_cast<std::uint64_t>(status.st_size);
  // tv_nsec counts forward from tv_sec even before 1970, so the two simply add up: -1 s and
  // 500000000 ns is half a second before the epoch. The floor then rounds towards the past on both
  // sides of the epoch.
  result.modTime = served::FileTimePoint(
      std::chrono::floor<served::FileTicks>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return result;
}

// A contract path split into its file and, for a named stream, the stream's name. Paths hold
// ":" only before a stream name: the server refuses it in file names.
struct Split {
  std::string file;
  // Empty optional for a plain path. A path that ends in its colon still counts as a stream path,
  // with an empty name.
  std::optional<std::string> stream;
};

Split split(const std::string& path) {
  // The first colon decides: "/a.txt:x" gives file "/a.txt" and stream "x", and a further colon
  // would stay in the stream's name.
  const std::size_t colon = path.find(':');
  if (colon == std::string::npos) return {path, std::nullopt};
  return {path.substr(0, colon), path.substr(colon + 1)};
}

[[noreturn]] void refuse(int number, const std::string& what) {
  throw std::system_error(number, std::generic_category(), what);
}

// The name of stream `stream` of the open file `fd`. Stream names match without letter case, as
// file names do on the wire: an existing stream spelt otherwise is that stream.
std::string streamOf(int fd, const std::string& stream) {
  // The exact spelling wins before the slower scan of all names, so of two attributes that differ
  // only in case the one asked for is taken.
  if (ExtendedAttributes::get(fd, stream)) return stream;
  const std::string folded = UnicodeText::simpleCaseFolded(stream);
  for (const std::string& name : ExtendedAttributes::names(fd)) {
    if (UnicodeText::simpleCaseFolded(name) == folded) return name;
  }
  // With no match the asked spelling comes back: a write then creates the stream under it, while a
  // read or removal finds nothing and reports ENOENT.
  return stream;
}

// The content of stream `stream` of the open file `fd`; a missing one is ENOENT, as a missing
// file is.
Bytes streamValue(int fd, const std::string& stream) {
  std::optional<Bytes> value = ExtendedAttributes::get(fd, stream);
  if (!value) refuse(ENOENT, "no stream " + stream);
  return std::move(*value);
}

// An open regular file. The path is kept for error messages alone; the work goes through the
// descriptor, so it still reaches the same file after a rename or unlink.
class LocalFile : public served::WritableFile, public served::FileStatter {
 public:
  LocalFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  void close() override { fd_.reset(); }

  std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (offset < 0) throw std::system_error(EINVAL, std::generic_category(), "negative offset");
    std::size_t done = 0;
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. Reading 8 bytes at offset 6 of a 10-byte file gets 4, then 0, and returns 4.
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
    // Repeats after a short write until every byte is out. If a later round fails, the bytes of
    // earlier rounds stay in the file. An offset past the end leaves a gap that reads as zeros.
    while (done < bytes.size()) {
      const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<std::int64_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("pwrite", path_);
      done += static_cast<std::size_t>(put);
    }
  }

  void truncate(std::int64_t size) override {
    // A size beyond the end extends the file with zeros; a negative one is refused by the kernel
    // and thrown from here.
    if (::ftruncate(fd_.get(), size) != 0) fail("ftruncate", path_);
  }

  void sync() override {
    if (::fsync(fd_.get()) != 0) fail("fsync", path_);
  }

  served::Stat stat() override {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) fail("fstat", path_);
    return statOf(status);
  }

 private:
  UniqueFd fd_;
  const std::filesystem::path path_;
};

// A named stream open over a descriptor of its file; every call reads or rewrites the whole
// attribute, which is small.
class LocalStream : public served::WritableFile, public served::FileStatter {
 public:
  LocalStream(UniqueFd fd, std::string stream) : fd_(std::move(fd)), stream_(std::move(stream)) {}

  void close() override { fd_.reset(); }

  std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (offset < 0) refuse(EINVAL, "negative offset");
    const Bytes value = streamValue(fd_.get(), stream_);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // an offset past the end. With 10 bytes stored, offset 6 and a buffer of 8, the count is 4.
    if (static_cast<std::uint64_t>(offset) >= value.size()) return 0;
    const std::size_t count = std::min(buffer.size(), value.size() - offset);
    std::copy_n(value.begin() + offset, count, buffer.begin());
    return count;
  }

  std::int64_t size() override {
    return static_cast<std::int64_t>(streamValue(fd_.get(), stream_).size());
  }

  void writeAt(ByteView bytes, std::int64_t offset) override {
    // 1 << 20 is 1048576. The bound keeps a far offset from making the resize below allocate and
    // store a huge run of zeros.
    if (offset < 0 || offset > (1 << 20)) refuse(EINVAL, "offset out of a stream's reach");
    Bytes value = streamValue(fd_.get(), stream_);
    const std::size_t end = static_cast<std::size_t>(offset) + bytes.size();
    // Grows only, so a write inside the value keeps the tail behind it. Three bytes at offset 6 of
    // a 4-byte value make end 9, with bytes 4 and 5 filled with zeros.
    if (value.size() < end) value.resize(end, 0);
    std::copy(bytes.begin(), bytes.end(), value.begin() + offset);
    ExtendedAttributes::set(fd_.get(), stream_, value);
  }

  void truncate(std::int64_t size) override {
    if (size < 0 || size > (1 << 20)) refuse(EINVAL, "size out of a stream's reach");
    Bytes value = streamValue(fd_.get(), stream_);
    value.resize(static_cast<std::size_t>(size), 0);
    ExtendedAttributes::set(fd_.get(), stream_, value);
  }

  void sync() override {
    if (::fsync(fd_.get()) != 0) refuse(errno, "fsync");
  }

  served::Stat stat() override {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) refuse(errno, "fstat");
    served::Stat result = statOf(status);
    // The descriptor may be that of a folder, yet a stream is read and written like a file. The
    // type bits are therefore replaced by those of a regular file and the permission bits kept;
    // inode and time remain those of the owner.
    result.mode = served::Stat::kModeRegular | (result.mode & 07777);
    result.size = streamValue(fd_.get(), stream_).size();
    return result;
  }

 private:
  UniqueFd fd_;
  const std::string stream_;
};

// A descriptor of the file of a stream path, for its attributes; folders open too.
UniqueFd openForAttributes(const std::filesystem::path& file) {
  // Read-only because a folder cannot be opened for writing: the kernel answers EISDIR.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fail("open", file);
  return fd;
}

}  // namespace

LocalFolderFilesystem::LocalFolderFilesystem(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path LocalFolderFilesystem::hostPath(const std::string& path) const {
  // Joined as text on purpose: a contract path starts with "/", and the path operator / would drop
  // the root in front of an absolute path. Root "/srv" and "/a.txt" give "/srv/a.txt".
  return root_.string() + path;
}

// For the calls that make no sense on a stream, such as folder calls and renames. A stream path
// ends in EINVAL here, before any system call could take the colon for part of a file name.
std::filesystem::path LocalFolderFilesystem::plainHostPath(const std::string& path) const {
  if (split(path).stream) refuse(EINVAL, "not for a stream: " + path);
  return hostPath(path);
}

void LocalFolderFilesystem::deleteDir(const std::string& path) {
  // rmdir removes empty folders only; one with content stays and the error is thrown.
  if (::rmdir(plainHostPath(path).c_str()) != 0) fail("rmdir", hostPath(path));
}

void LocalFolderFilesystem::deleteFile(const std::string& path) {
  const Split parts = split(path);
  if (parts.stream) {
    const UniqueFd fd = openForAttributes(hostPath(parts.file));
    // Takes away the attribute alone and leaves the file. The name goes through streamOf first, so
    // a stream stored as "Meta" can be deleted as "META".
    if (!ExtendedAttributes::remove(fd.get(), streamOf(fd.get(), *parts.stream))) {
      refuse(ENOENT, "no stream " + path);
    }
    return;
  }
  if (::unlink(hostPath(path).c_str()) != 0) fail("unlink", hostPath(path));
}

std::vector<served::DirEntry> LocalFolderFilesystem::listDir(const std::string& path) {
  std::vector<served::DirEntry> entries;
  for (const auto& child : std::filesystem::directory_iterator(plainHostPath(path))) {
    // Follows links, so a link to a folder is listed as type 2 like the folder itself; a dangling
    // link counts as 1.
    const bool folder = child.is_directory();
    entries.push_back(
        {child.path().filename().string(), static_cast<std::uint8_t>(folder ? 2 : 1), 0});
  }
  return entries;
}

void LocalFolderFilesystem::mkDir(const std::string& path, std::uint16_t mode) {
  if (::mkdir(plainHostPath(path).c_str(), mode) != 0) fail("mkdir", hostPath(path));
}

Bytes LocalFolderFilesystem::readFile(const std::string& path) {
  auto file = openFile(path);
  Bytes content(static_cast<std::size_t>(file->size()));
  // Cuts the buffer to what was really read, in case the file shrank after its size was taken.
  // Going through openFile makes this work for streams too.
  content.resize(file->readAt(content, 0));
  return content;
}

std::string LocalFolderFilesystem::readLink(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(hostPath(path).c_str(), target, sizeof target);
  if (length < 0) fail("readlink", hostPath(path));
  // readlink writes no terminating NUL, so the returned length must mark the end of the text.
  return std::string(target, static_cast<std::size_t>(length));
}

void LocalFolderFilesystem::rename(const std::string& from, const std::string& to) {
  renameWithOptions(from, to, true);
}

served::Stat LocalFolderFilesystem::stat(const std::string& path) {
  const Split parts = split(path);
  if (parts.stream) {
    UniqueFd fd = openForAttributes(hostPath(parts.file));
    // The name is settled in a statement of its own because the descriptor is moved away in the
    // next one. The same order holds in openFile.
    const std::string stream = streamOf(fd.get(), *parts.stream);
    return LocalStream(std::move(fd), stream).stat();
  }
  struct stat status {};
  if (::stat(hostPath(path).c_str(), &status) != 0) fail("stat", hostPath(path));
  return statOf(status);
}

void LocalFolderFilesystem::writeFile(const std::string& path, ByteView bytes, std::uint16_t mode) {
  const Split parts = split(path);
  if (parts.stream) {
    // A stream of a missing file brings the file into being, empty.
    UniqueFd fd(::open(hostPath(parts.file).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode));
    if (!fd.valid()) fail("open", hostPath(parts.file));
    // Replaces the whole value of the stream. The mode given to open above matters only when that
    // call creates the file.
    ExtendedAttributes::set(fd.get(), streamOf(fd.get(), *parts.stream), bytes);
    return;
  }
  UniqueFd fd(::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) fail("open", hostPath(path));
  LocalFile file(std::move(fd), hostPath(path));
  file.writeAt(bytes, 0);
}

std::unique_ptr<served::File> LocalFolderFilesystem::openFile(const std::string& path) {
  const Split parts = split(path);
  if (parts.stream) {
    UniqueFd fd = openForAttributes(hostPath(parts.file));
    const std::string name = streamOf(fd.get(), *parts.stream);
    auto stream = std::make_unique<LocalStream>(std::move(fd), name);
    stream->size();  // a missing stream fails here, as a missing file does
    return stream;
  }
  // Opens for reading and writing without O_CREAT: a missing file is ENOENT, and a folder is
  // refused with EISDIR.
  UniqueFd fd(::open(hostPath(path).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) fail("open", hostPath(path));
  return std::make_unique<LocalFile>(std::move(fd), hostPath(path));
}

void LocalFolderFilesystem::renameWithOptions(const std::string& from, const std::string& to,
                                              bool replace) {
  // RENAME_NOREPLACE lets the kernel check for an existing target and rename in one step, failing
  // with EEXIST. A separate check beforehand would leave a gap in which the target could appear.
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, plainHostPath(from).c_str(), AT_FDCWD, plainHostPath(to).c_str(),
                  flags) != 0) {
    fail("rename", hostPath(from));
  }
}

void LocalFolderFilesystem::setBasicInfo(const std::string& path,
                                         std::optional<served::FileTimePoint> lastWrite,
                                         std::uint32_t) {
  if (!lastWrite) return;
  // Times belong to the file, so for a stream path the time of its owner is set.
  const std::filesystem::path file = hostPath(split(path).file);
  const auto since = lastWrite->time_since_epoch();
  // Floor keeps the nanosecond part between 0 and 999999999, as utimensat requires, for times
  // before 1970 too: -0.25 s becomes -1 s and 750000000 ns. UTIME_OMIT below leaves the access
  // time alone.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {seconds.count(),
       static_cast<long>(
           std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) fail("utimensat", file);
}

std::vector<served::StreamInfo> LocalFolderFilesystem::listStreams(const std::string& path) {
  const UniqueFd fd = openForAttributes(hostPath(split(path).file));
  std::vector<served::StreamInfo> streams;
  for (const std::string& name : ExtendedAttributes::names(fd.get())) {
    // Each value is read in full just for its size. A stream removed since the names were taken
    // makes the whole listing fail with ENOENT.
    streams.push_back({name, static_cast<std::int64_t>(streamValue(fd.get(), name).size())});
  }
  return streams;
}

}  // namespace kessa::testing
