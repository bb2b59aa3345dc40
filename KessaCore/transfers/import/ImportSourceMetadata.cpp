/*
 * Reads the attributes between two fstat calls on one descriptor and accepts them only if identity
 * and change time agree on both sides. attributes() asks for each size first and then for the
 * data; a value that grows, shrinks or vanishes in between surfaces as ERANGE or ENODATA, which
 * read() answers with another attempt. The finished snapshot must also pass the validation of the
 * journal commands before it is returned.
 */
#include "KessaCore/transfers/import/ImportSourceMetadata.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "platform/UniqueFd.h"

namespace kessa {
namespace {

constexpr std::string_view kUserNamespace = "user.";
constexpr const char* kTooLarge =
    "This file's extended attributes or resource fork exceed the supported size. The import has "
    "stopped without publishing an incomplete copy.";
constexpr int kAttempts = 3;

// Reads errno, so it has to be called straight after the failed call, before anything else can
// overwrite it.
[[noreturn]] void systemFailure(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

[[noreturn]] void tooLarge() { throw KessaFailure(KessaFailure::kTooLarge, kTooLarge); }

KessaFailure changed(const std::filesystem::path& item) {
  return KessaFailure(KessaFailure::kConflict, item.filename().string() +
                                                   " changed during import. Cancel and import "
                                                   "it again.");
}

// Changing permissions or an attribute moves the change time even when the modification time stays
// the same, so this catches edits that the modification time would miss.
bool sameChangeTime(const struct stat& a, const struct stat& b) {
  return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool unstable(const std::system_error& error) {
  return error.code().value() == ERANGE || error.code().value() == ENODATA;
}

}  // namespace

std::map<std::string, std::string> ImportSourceMetadata::attributes(int descriptor,
                                                                    ImportSourceSystem& system) {
  std::map<std::string, std::string> xattrs;
  // A null buffer of size 0 asks only for the length of the name list.
  const ssize_t listed = system.listAttributes(descriptor, nullptr, 0);
  if (listed < 0) {
    if (errno == ENOTSUP) return xattrs;
    systemFailure("flistxattr");
  }
  if (static_cast<std::size_t>(listed) > kAttributeLimit) tooLarge();
  if (listed == 0) return xattrs;
  std::vector<char> names(static_cast<std::size_t>(listed), '\0');
  // If the list has grown since the size query, this fails with ERANGE and read() tries again; if
  // it has shrunk, only the bytes returned are parsed.
  const ssize_t read = system.listAttributes(descriptor, names.data(), names.size());
  if (read < 0) systemFailure("flistxattr");
  std::size_t total = 0;
  const std::string_view list(names.data(), static_cast<std::size_t>(read));
  for (std::size_t start = 0; start < list.size();) {
    // Names end in a null byte. Where none is found, min() turns npos into the end of the list, so
    // the last name is still taken.
    const std::size_t end = std::min(list.find('\0', start), list.size());
    const std::string name(list.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    // Comes before the namespace filter, so an invalid name fails the read even if it would not
    // have been carried.
    if (!UnicodeText::isValidUtf8(name)) {
      throw KessaFailure(KessaFailure::kInvalidData,
                         "The file has an unsupported extended attribute name.");
    }
    if (!name.starts_with(kUserNamespace)) continue;
    const ssize_t size = system.getAttribute(descriptor, name.c_str(), nullptr, 0);
    if (size < 0) systemFailure("fgetxattr");
    const auto length = static_cast<std::size_t>(size);
    // Both terms are at most the limit when they are added, so the sum cannot overflow. For
    // example, 100,000 bytes so far and a value of 40,000 make 140,000, above 131,072.
    if (length > kAttributeLimit || total + length > kAttributeLimit) tooLarge();
    std::vector<std::uint8_t> value(std::max<std::size_t>(length, 1));
    // For an empty value this is a size query again, so a value that has grown meanwhile returns a
    // length other than 0 and is caught below.
    const ssize_t got = system.getAttribute(descriptor, name.c_str(), value.data(), length);
    if (got < 0) systemFailure("fgetxattr");
    if (static_cast<std::size_t>(got) != length) {
      throw std::system_error(ERANGE, std::generic_category(), "fgetxattr");
    }
    total += length;
    xattrs[name.substr(kUserNamespace.size())] = encodeBase64(ByteView(value.data(), length));
  }
  // Base64 turns 3 bytes into 4 characters: 100,000 bytes of values pass the sum above but take
  // over 133,000 characters here.
  if (json::write(Json(xattrs)).size() > kAttributeLimit) tooLarge();
  return xattrs;
}

ImportSourceMetadata ImportSourceMetadata::read(const std::filesystem::path& item,
                                                const ImportFingerprint& expected,
                                                ImportSourceSystem& system) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO.
  const UniqueFd descriptor(::open(item.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!descriptor.valid()) systemFailure("open");
  const std::string name = item.filename().string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const struct stat first = system.fstat(descriptor.get());
    const ImportFingerprint before = ImportFingerprint::of(first, name);
    if (!before.sameItem(expected)) throw changed(item);
    std::map<std::string, std::string> xattrs;
    try {
      xattrs = attributes(descriptor.get(), system);
    } catch (const std::system_error& error) {
      if (unstable(error)) continue;
      throw;
    }
    const struct stat second = system.fstat(descriptor.get());
    // A changed identity fails at once, while a change time that moved on its own only costs an
    // attempt.
    if (!ImportFingerprint::of(second, name).sameItem(before)) throw changed(item);
    if (!sameChangeTime(first, second)) continue;

    ImportSourceMetadata snapshot;
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    snapshot.mode = static_cast<std::int64_t>(second.st_mode & 0777);
    snapshot.modified = static_cast<double>(first.st_mtim.tv_sec) +
                        static_cast<double>(first.st_mtim.tv_nsec) / 1e9;
    snapshot.xattrs = std::move(xattrs);
    const JournalVersion version = JournalVersion::remote("snapshot");
    // This command and the next are built only to run their validation; neither is sent.
    JournalCommand(JournalCommand::Metadata{.path = "/import",
                                            .expected = version,
                                            .mode = snapshot.mode,
                                            .xattrs = snapshot.xattrs})
        .validate({});
    JournalCommand(JournalCommand::SetModified{
                       .path = "/import", .expected = version, .value = snapshot.modified})
        .validate({});
    return snapshot;
  }
  throw KessaFailure(KessaFailure::kConflict,
                     "The file's attributes are changing. Retry after it finishes saving.");
}

}  // namespace kessa
