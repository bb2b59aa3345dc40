/*
 * Writes a drive file into a randomly named temporary file next to its destination and shows it
 * there by a single rename. Bytes may arrive at any offset, and a checksum can be taken over them
 * before publishing. Publishing applies the metadata, flushes, closes, renames and then, if asked,
 * syncs the folder, in that order. Two flags record how far it came, and the destructor uses them
 * to decide what is left to close or remove. The metadata step works on any open descriptor, so
 * folder exports use it for their folders too.
 */
#include "KessaCore/transfers/FileExportStage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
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

// Reads errno, so it must be called straight after the failed call, with nothing in between that
// could change it.
[[noreturn]] void systemFailure(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

// Runs while the stage is being constructed, so a bad destination fails before any file exists.
// "/tmp/out/" has an empty file name and is refused. The temporary name stays in the same folder
// because a rename cannot cross file systems.
fs::path temporaryBeside(const fs::path& destination) {
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a local file destination.");
  }
  return destination.parent_path() /
         (std::string(FileExportStage::kTemporaryPrefix) + Uuid::random().text());
}

std::map<std::string, std::string> savedAttributes(const std::optional<std::string>& xattrs) {
  try {
    return json::decode<std::map<std::string, std::string>>(json::parse(xattrs.value_or("{}")));
  } catch (const DecodingError&) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The saved extended attributes could not be read.");
  }
}

// Each attribute is checked just before it is set, so a bad one leaves those before it in place.
// The map goes in name order: with a good "a" and a bad "b", "a" is already on the file when this
// throws.
void setAttributes(int descriptor, const std::optional<std::string>& xattrs) {
  for (const auto& [name, text] : savedAttributes(xattrs)) {
    const std::optional<Bytes> value = decodeBase64(text);
    if (name.empty() || name.find('\0') != std::string::npos || !value) {
      throw KessaFailure(KessaFailure::kInvalidData, "The saved extended attributes are invalid.");
    }
    ExtendedAttributes::set(descriptor, name, *value);
  }
}

void setTimes(int descriptor, double modified, FileSystem& files) {
  // Rounding down keeps the fraction from being negative for times before 1970, as nanoseconds
  // must be. For -1.25 the seconds are -2 and the fraction 0.75, giving 750,000,000 nanoseconds.
  const double modifiedSeconds = std::floor(modified);
  const auto microseconds = static_cast<long>((modified - modifiedSeconds) * 1'000'000);
  const timespec times[2] = {
      {.tv_sec = static_cast<time_t>(std::floor(Clock::system().wallSeconds())), .tv_nsec = 0},
      {.tv_sec = static_cast<time_t>(modifiedSeconds), .tv_nsec = microseconds * 1000}};
  files.setTimes(descriptor, {}, times);
}

}  // namespace

// Members are initialized in the order the class declares them, and opening the file needs files_
// and temporary_ ready. If the open fails the destructor does not run, so a file that already had
// this name is not removed.
FileExportStage::FileExportStage(const fs::path& destination, FileSystem& files)
    : files_(files),
      destination_(destination),
      temporary_(temporaryBeside(destination)),
      file_(files_.open(temporary_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {}

FileExportStage::~FileExportStage() {
  if (!closed_) file_.reset();
  // A publish that failed between the close and the rename leaves closed_ set and published_
  // unset, so the temporary file is still removed here.
  if (published_) return;
  try {
    files_.unlink(temporary_, false);
  } catch (const std::system_error&) {
    // Nothing more can be done for it here.
  }
}

void FileExportStage::resize(std::int64_t size) {
  // The cast turns a negative size into a huge one, -1 into 2^64 - 1, so one comparison refuses
  // both ends.
  if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(kMaximumSize)) {
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has an invalid size.");
  }
  files_.truncate(file_.get(), size);
}

void FileExportStage::write(ByteView data, std::int64_t offset, std::stop_token stop) {
  Cancelled::check(stop);
  if (offset < 0)
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has an invalid range.");
  files_.write(file_.get(), data, offset);
}

std::string FileExportStage::checksum(std::stop_token stop) {
  Sha256 digest;
  Bytes block(kChecksumBlock);
  for (std::int64_t offset = 0;;) {
    // A read may return less than a full block. The offset moves by what was read, and only a
    // count of 0 ends the loop.
    const std::size_t count = files_.read(file_.get(), block, offset);
    if (count == 0) break;
    Cancelled::check(stop);
    digest.update(ByteView(block.data(), count));
    offset += static_cast<std::int64_t>(count);
  }
  return digest.finishHex();
}

void FileExportStage::publish(const FileEntry& entry, std::stop_token stop, FolderSync folder) {
  Cancelled::check(stop);
  if (entry.isDirectory())
    throw KessaFailure(KessaFailure::kInvalidInput, "Choose a file to export.");
  // Applied before the flush, so the flush covers it, and before the rename, so the file never
  // appears at the destination without it.
  applyMetadata(entry, file_.get(), files_);
  files_.sync(file_.get());
  Cancelled::check(stop);
  // Closed even when close reports a failure, so the release never closes it a second time.
  closed_ = true;
  if (::close(file_.release()) != 0) systemFailure("close");
  files_.rename(temporary_, destination_);
  // Set before the folder sync: if that sync fails, the file is already in place and the
  // destructor has nothing to remove.
  published_ = true;
  if (folder == FolderSync::byCaller) return;
  // The rename lives in the folder: without syncing it a crash could still lose the file. The
  // user's folder may be reached through a link, so this is no private folder sync.
  const UniqueFd parent = files_.open(destination_.parent_path(), O_RDONLY | O_DIRECTORY, 0);
  files_.sync(parent.get());
}

void FileExportStage::applyMetadata(const FileEntry& entry, int descriptor, FileSystem& files) {
  if (!std::isfinite(entry.modified) || entry.modified < kEarliestTime ||
      entry.modified >= kTimeLimit) {
    throw KessaFailure(KessaFailure::kInvalidData, "The saved file has invalid metadata.");
  }
  // Attributes go on before the mode, because a mode without write permission can make the system
  // refuse user attributes.
  setAttributes(descriptor, entry.xattrs);
  if (entry.mode) {
    // 0777 passes and 01000 is refused; a negative mode becomes huge through the cast and is
    // refused too.
    if (static_cast<std::uint64_t>(*entry.mode) > kPermissionBits) {
      throw KessaFailure(KessaFailure::kInvalidData, "The saved file permissions are invalid.");
    }
    files.chmod(descriptor, {}, static_cast<mode_t>(*entry.mode));
  }
  setTimes(descriptor, entry.modified, files);
}

}  // namespace kessa
