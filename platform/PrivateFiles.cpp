#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/CreateFolders.h"
#include "platform/SecureRandom.h"
#include "platform/Sha256.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int code, const fs::path& path) {
  throw std::system_error(code, std::generic_category(), path.string());
}

// Throws `error` for `path`, or `cause` itself when `error` is 0.
[[noreturn]] void refuse(int error, const std::system_error& cause, const fs::path& path) {
  if (error == 0) throw cause;
  fail(error, path);
}

// The process's real user, asked once: this system never changes it, and every check of every
// state file, lock and folder compares against it (a system call each time would cost more than
// some of the checks it serves).
uid_t user() {
  static const uid_t id = ::getuid();
  return id;
}

bool passes(const FileFacts& facts, PrivateFiles::Check check) {
  if (facts.kind != FileKind::regular || facts.owner != user()) return false;
  if (check == PrivateFiles::Check::owned) return true;
  if ((facts.permissions & 077) != 0) return false;
  return check == PrivateFiles::Check::closed || facts.linkCount == 1;
}

// ".name.XXXXXX" beside `file`, in the form mkstemp gives, so leftovers look as they always did.
fs::path temporaryBeside(const fs::path& file) {
  std::array<std::uint8_t, 3> random{};
  SecureRandom::fill(random);
  return file.parent_path() / ("." + file.filename().string() + "." + lowercaseHex(random));
}

}  // namespace

void PrivateFiles::folder(const fs::path& folder) const {
  // Most folders exist already: looked at first, made only when no folder is there.
  std::optional<FileFacts> itself = files_->stat(folder, false);
  if (!itself || itself->kind != FileKind::directory) {
    createFolders(folder, 0700, *files_);
    itself = files_->stat(folder, false);
  }
  if (!itself) fail(ENOENT, folder);
  if (itself->kind != FileKind::directory) throw NotAFolder(folder);
  if (itself->owner != user() || (itself->permissions & 077) != 0) fail(EACCES, folder);
}

UniqueFd PrivateFiles::open(const fs::path& file, int flags, Check check, Errors errors) const {
  FileFacts facts;
  return open(file, flags, check, errors, facts);
}

UniqueFd PrivateFiles::open(const fs::path& file, int flags, Check check, Errors errors,
                            FileFacts& facts) const {
  UniqueFd fd;
  try {
    fd = files_->open(file, flags | O_NOFOLLOW, 0600);
  } catch (const std::system_error& error) {
    refuse(errors.open, error, file);
  }
  bool good = false;
  try {
    facts = files_->stat(fd.get());
    good = passes(facts, check);
  } catch (const std::system_error&) {
    good = false;  // a file that cannot be examined is refused like one that fails
  }
  if (!good) fail(errors.check, file);
  return fd;
}

Bytes PrivateFiles::read(const fs::path& file, std::int64_t maximum, Check check,
                         Errors errors) const {
  const ReadBuffer content = readBuffer(file, maximum, check, errors);
  return Bytes(content.data(), content.data() + content.size());
}

ReadBuffer PrivateFiles::readBuffer(const fs::path& file, std::int64_t maximum, Check check,
                                    Errors errors) const {
  // Non-blocking, so that a FIFO put in a state file's place fails its check instead of
  // waiting for a writer.
  FileFacts facts;
  const UniqueFd fd = open(file, O_RDONLY | O_NONBLOCK, check, errors, facts);
  if (maximum < 0 || facts.size > maximum) fail(errors.check, file);
  // Read at most one byte past the bound, so a file that grew after the check is refused too.
  const auto limit = static_cast<std::size_t>(maximum);
  ReadBuffer content(static_cast<std::size_t>(facts.size) + 1);
  for (;;) {
    if (content.full()) {
      if (content.size() > limit) fail(errors.check, file);
      content.grow(std::min(limit + 1, content.capacity() * 2));
    }
    content.fill(*files_, fd.get(), static_cast<std::int64_t>(content.size()));
    if (!content.full()) break;  // the file ended
  }
  if (content.size() > limit) fail(errors.check, file);
  return content;
}

void PrivateFiles::replace(const fs::path& file, ByteView bytes, Durability durability,
                           mode_t mode) const {
  const fs::path temporary = temporaryBeside(file);
  UniqueFd fd = files_->open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  try {
    files_->write(fd.get(), bytes, 0);
    files_->chmod(fd.get(), {}, mode);
    if (durability == Durability::durable) files_->sync(fd.get());
    fd.reset();
    files_->rename(temporary, file);
  } catch (...) {
    fd.reset();
    try {
      files_->unlink(temporary, false);
    } catch (const std::system_error&) {
      // The first failure is the one the caller sees.
    }
    throw;
  }
  if (durability == Durability::durable) syncFolder(file.parent_path());
}

void PrivateFiles::overwrite(const fs::path& file, ByteView bytes) const {
  const UniqueFd fd = open(file, O_RDWR | O_CREAT, Check::owned, {});
  const FileFacts facts = files_->stat(fd.get());
  if ((facts.permissions & 077) != 0) files_->chmod(fd.get(), {}, 0600);
  const std::int64_t before = facts.size;
  Bytes padded(bytes.begin(), bytes.end());
  if (before > static_cast<std::int64_t>(padded.size())) padded.resize(before, ' ');
  files_->write(fd.get(), padded, 0);
}

std::optional<FileLock> PrivateFiles::lock(const fs::path& file, Check check, bool wait,
                                           Errors errors) const {
  UniqueFd fd = open(file, O_RDWR | O_CREAT, check, errors);
  bool taken = false;
  try {
    taken = files_->lock(fd.get(), wait);
  } catch (const std::system_error& error) {
    refuse(errors.lock, error, file);
  }
  if (!taken) return std::nullopt;
  return FileLock::holding(std::move(fd));
}

void PrivateFiles::syncFolder(const fs::path& folder, int error) const {
  try {
    const UniqueFd fd = files_->open(folder.empty() ? fs::path(".") : folder,
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    files_->sync(fd.get());
  } catch (const std::system_error& cause) {
    refuse(error, cause, folder);
  }
}

}  // namespace kessa
