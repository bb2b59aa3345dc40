#include "KessaCore/transfers/FileExportStage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>

#include "KessaCore/client/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/Cancelled.h"
#include "platform/Clock.h"
#include "platform/ExtendedAttributes.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChecksumBlock = std::size_t{1} << 20;
// The file times the system can hold: from 1601-01-01 up to, not including, 10000-01-01 (UTC).
constexpr double kEarliestTime = -11644473600.0;
constexpr double kTimeLimit = 253402300800.0;
constexpr std::uint64_t kPermissionBits = 0777;

[[noreturn]] void systemFailure(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

fs::path temporaryBeside(const fs::path& destination) {
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a local file destination.");
  }
  return destination.parent_path() /
         (std::string(FileExportStage::kTemporaryPrefix) + Uuid::random().text());
}

UniqueFd createExclusive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) systemFailure("open");
  return UniqueFd(fd);
}

std::map<std::string, std::string> savedAttributes(const std::optional<std::string>& xattrs) {
  try {
    return json::decode<std::map<std::string, std::string>>(json::parse(xattrs.value_or("{}")));
  } catch (const DecodingError&) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The saved extended attributes could not be read.");
  }
}

void setAttributes(int descriptor, const std::optional<std::string>& xattrs) {
  for (const auto& [name, text] : savedAttributes(xattrs)) {
    const std::optional<Bytes> value = decodeBase64(text);
    if (name.empty() || name.find('\0') != std::string::npos || !value) {
      throw KessaFailure(KessaFailure::kInvalidData, "The saved extended attributes are invalid.");
    }
    ExtendedAttributes::set(descriptor, name, *value);
  }
}

void setTimes(int descriptor, double modified) {
  const double modifiedSeconds = std::floor(modified);
  const auto microseconds = static_cast<long>((modified - modifiedSeconds) * 1'000'000);
  const timespec times[2] = {
      {.tv_sec = static_cast<time_t>(std::floor(Clock::system().wallSeconds())), .tv_nsec = 0},
      {.tv_sec = static_cast<time_t>(modifiedSeconds), .tv_nsec = microseconds * 1000}};
  if (::futimens(descriptor, times) != 0) systemFailure("futimens");
}

}  // namespace

FileExportStage::FileExportStage(const fs::path& destination)
    : destination_(destination),
      temporary_(temporaryBeside(destination)),
      file_(createExclusive(temporary_)) {}

FileExportStage::~FileExportStage() {
  if (!closed_) file_.reset();
  if (!published_) ::unlink(temporary_.c_str());
}

void FileExportStage::resize(std::int64_t size) {
  if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(kMaximumSize)) {
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has an invalid size.");
  }
  if (::ftruncate(file_.get(), size) != 0) systemFailure("ftruncate");
}

void FileExportStage::write(ByteView data, std::int64_t offset, std::stop_token stop) {
  Cancelled::check(stop);
  if (offset < 0)
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has an invalid range.");
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::pwrite(file_.get(), data.data() + written, data.size() - written,
                                   offset + static_cast<std::int64_t>(written));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) systemFailure("pwrite");
    written += static_cast<std::size_t>(count);
  }
}

std::string FileExportStage::checksum(std::stop_token stop) {
  if (::lseek(file_.get(), 0, SEEK_SET) < 0) systemFailure("lseek");
  Sha256 digest;
  Bytes block(kChecksumBlock);
  for (;;) {
    const ssize_t count = ::read(file_.get(), block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) systemFailure("read");
    if (count == 0) break;
    Cancelled::check(stop);
    digest.update(ByteView(block.data(), static_cast<std::size_t>(count)));
  }
  return digest.finishHex();
}

void FileExportStage::publish(const FileEntry& entry, std::stop_token stop) {
  Cancelled::check(stop);
  if (entry.isDirectory())
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a file to export.");
  applyMetadata(entry, file_.get());
  if (::fsync(file_.get()) != 0) systemFailure("fsync");
  Cancelled::check(stop);
  // Closed even when close reports a failure, so the release never closes it a second time.
  closed_ = true;
  if (::close(file_.release()) != 0) systemFailure("close");
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) systemFailure("rename");
  published_ = true;
  // The rename lives in the folder: without syncing it a crash could still lose the file.
  const UniqueFd folder(
      ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) systemFailure("open");
  if (::fsync(folder.get()) != 0) systemFailure("fsync");
}

void FileExportStage::applyMetadata(const FileEntry& entry, int descriptor) {
  if (!std::isfinite(entry.modified) || entry.modified < kEarliestTime ||
      entry.modified >= kTimeLimit) {
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has invalid metadata.");
  }
  setAttributes(descriptor, entry.xattrs);
  if (entry.mode) {
    if (static_cast<std::uint64_t>(*entry.mode) > kPermissionBits) {
      throw KessaFailure(KessaFailure::kInvalidData, "The saved file permissions are invalid.");
    }
    if (::fchmod(descriptor, static_cast<mode_t>(*entry.mode)) != 0) systemFailure("fchmod");
  }
  setTimes(descriptor, entry.modified);
}

}  // namespace kessa
