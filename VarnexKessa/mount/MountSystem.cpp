/*
 * Answers whose a mount is and whether its session still lives, from the mount table, the session
 * record and lock in the drive's private folder, and the process status. A helper mount counts as
 * mounted only if the record matches its path and source and a running process holds the lock; an
 * extension mount is proven by its source alone. The public questions share proves, recordOwns and
 * session, so one table row gets the same answer from isMounted and isMountedIn. Unreadable
 * records prove nothing and are not reported as errors.
 */
#include "VarnexKessa/mount/MountSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KessaCore/records/KessaIdentity.h"
#include "VarnexKessa/mount/HelperLauncher.h"
#include "VarnexKessa/mount/MountKinds.h"
#include "VarnexKessa/mount/NativeSessionRecord.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/UniqueFd.h"
#include "platform/UrlParts.h"

namespace varnex {
namespace {

// The table file's text, at most kMaximumTable bytes; "" when it cannot be read. (A mountinfo
// file reports no size: it is read to its end.)
std::string tableText(const std::filesystem::path& file) {
  const kessa::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  std::string text;
  char buffer[65536];
  while (text.size() < MountSystem::kMaximumTable) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is repeated; any other error drops the text gathered so far, so that
    // half a table is not taken for the whole.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "";
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Accepts the default name or "kessa-" and 32 lowercase hexadecimal digits: 6 + 32 = 38
// characters.
bool generatedUser(std::string_view user) {
  if (user == NativeSessionRecord::kDefaultName) return true;
  if (user.size() != 38 || !user.starts_with("kessa-")) return false;
  for (const char c : user.substr(6)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool sourceMatches(const std::string& source, const NativeSessionRecord& record,
                   const std::string& user, const std::string& share) {
  const std::optional<kessa::UrlParts> url = kessa::UrlParts::parse("smb:" + source);
  if (!url || url->host != "127.0.0.1" || !url->port || !url->userInfo) return false;
  // stoll throws on empty text and on numbers too large for it; the two size tests in front rule
  // out both.
  if (url->port->empty() || url->port->size() > 5 || std::stoll(*url->port) != record.port) {
    return false;
  }
  // A ":" in the user part carries a password.
  if (url->userInfo->find(':') != std::string::npos || *url->userInfo != user) return false;
  // Decoded as a file path is: a trailing "/" would be forgiven there, so it is refused first.
  if (url->path.ends_with('/')) return false;
  // Percent-decoding happens here: "/My%20Drive" becomes "/My Drive" and matches the share "My
  // Drive". A query or fragment also fails the match, as the helper's source form has neither.
  const std::optional<std::filesystem::path> path = kessa::FileUrl::parse("file://" + url->path);
  return path && path->string() == "/" + share && !url->query && !url->fragment;
}

// The session record of the private folder `resource`; none when it is missing, unreadable or of
// another form.
std::optional<NativeSessionRecord> recordIn(const kessa::PrivateFiles& files,
                                            const std::filesystem::path& resource) {
  // Every failure becomes "no record", which callers take as a mount not proven.
  try {
    return NativeSessionRecord::decode(files.read(resource / "native-session.json",
                                                  MountSystem::kMaximumSessionRecord,
                                                  kessa::PrivateFiles::Check::closed));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether `record`, the session record of the private folder `resource`, proves the mount at
// `path` from `source` that session's (MountSystem::ownedNativeMount).
bool recordOwns(const NativeSessionRecord& record, const std::string& path,
                const std::string& source, const std::filesystem::path& resource) {
  // The record must name the folder it lies in, so one copied from another drive's folder proves
  // nothing.
  if (record.drive != resource.filename().string() || !kessa::KessaIdentity::uuid(record.drive)) {
    return false;
  }
  if (record.target != path || record.port < 1 || record.port > 65535 || record.pid < 1) {
    return false;
  }
  // Both names are optional in the record; a missing one stands for the default.
  const std::string user = record.username.value_or(NativeSessionRecord::kDefaultName);
  const std::string share = record.share.value_or(NativeSessionRecord::kDefaultName);
  // The share has to be a single path component, because it is compared with everything after the
  // source's first slash.
  if (!generatedUser(user) || share.empty() || share.find_first_of("/\\") != std::string::npos) {
    return false;
  }
  return sourceMatches(source, record, user, share);
}

}  // namespace

std::vector<MountInfo> MountSystem::mountTable() const {
  std::vector<MountInfo> table;
  for (const kessa::MountTable::Entry& entry : kessa::MountTable::parse(tableText(table_))) {
    table.push_back(MountKinds::infoOf(entry));
  }
  return table;
}

std::optional<MountInfo> MountSystem::find(const std::vector<MountInfo>& table,
                                           const std::string& path) {
  for (const MountInfo& info : table) {
    if (info.path == path) return info;
  }
  return std::nullopt;
}

std::optional<MountInfo> MountSystem::mountInfo(const std::string& path) const {
  // Only the row found is taken apart: the polling loop asks this for every drive at every tick.
  const std::optional<kessa::MountTable::Entry> entry =
      kessa::MountTable::entryAt(tableText(table_), path);
  if (!entry) return std::nullopt;
  return MountKinds::infoOf(*entry);
}

bool MountSystem::ownedNativeMount(const std::string& path, const std::string& source,
                                   const std::optional<std::filesystem::path>& resource) const {
  if (!resource) return false;
  // Only ownership is asked here, not whether the helper lives, so a dead session's mount can
  // still be ejected by its owner.
  const std::optional<NativeSessionRecord> record = recordIn(files_, *resource);
  return record && recordOwns(*record, path, source, *resource);
}

MountSystem::Session MountSystem::session(const std::optional<std::filesystem::path>& resource,
                                          const NativeSessionRecord* record) const {
  // Tells three states apart: free when nobody holds the lock, stranded when it is held but the
  // recorded process is a zombie, running otherwise. `record` may be null; the record is then read
  // here, and only if the lock is held.
  if (!resource) return Session::free;
  kessa::UniqueFd fd;
  try {
    fd = files_.open(*resource / "native-session.lock", O_RDWR, kessa::PrivateFiles::Check::closed);
  } catch (const std::exception&) {
    return Session::free;
  }
  // Getting the lock proves that no session holds it; it is released at once so that a starting
  // helper does not find it taken.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return Session::free;
  }
  if (errno != EWOULDBLOCK) return Session::free;
  // The record is read only once the lock is seen held: a helper writes it after taking the lock.
  std::optional<NativeSessionRecord> read;
  if (record == nullptr) {
    read = recordIn(files_, *resource);
    // `record` now points into `read`, which therefore lives to the end of the method.
    if (read) record = &*read;
  }
  // A held lock with no readable record falls through to running, the answer that does not lead to
  // an abort of the connection.
  if (record != nullptr && record->pid > 0 &&
      kessa::ProcessStatus::of(processes_, record->pid) == kessa::ProcessStatus::Life::zombie) {
    return Session::stranded;
  }
  return Session::running;
}

bool MountSystem::nativeSessionIsRunning(
    const std::optional<std::filesystem::path>& resource) const {
  // False for a stranded session as well, so a false answer does not mean the lock is free.
  return session(resource) == Session::running;
}

bool MountSystem::nativeSessionIsStranded(
    const std::optional<std::filesystem::path>& resource) const {
  return session(resource) == Session::stranded;
}

bool MountSystem::isMounted(const std::string& path,
                            const std::optional<std::filesystem::path>& resource) const {
  return proves(mountInfo(path), path, resource);
}

bool MountSystem::isMountedIn(const std::vector<MountInfo>& table, const std::string& path,
                              const std::optional<std::filesystem::path>& resource) const {
  // Takes the row from a table the caller has already read, so checking many drives needs one
  // reading; the record and lock are still read afresh.
  return proves(find(table, path), path, resource);
}

bool MountSystem::proves(const std::optional<MountInfo>& info, const std::string& path,
                         const std::optional<std::filesystem::path>& resource) const {
  if (!info) return false;
  // The extension's mount has no session record or lock to consult, so its source decides.
  if (MountKinds::isExtension(info->kind)) return extensionMountOf(*info, resource);
  if (!MountKinds::isHelper(info->kind) || !resource) return false;
  // One reading of the record for both questions: the polling loop asks this at every tick.
  const std::optional<NativeSessionRecord> record = recordIn(files_, *resource);
  // The lock is probed last, only for a mount the record already proves, and the record is passed
  // on to spare a second reading.
  return record && recordOwns(*record, path, info->source, *resource) &&
         session(resource, &*record) == Session::running;
}

bool MountSystem::extensionMountOf(const MountInfo& info,
                                   const std::optional<std::filesystem::path>& resource) {
  // An exact text comparison: the same folder written another way, such as with a trailing slash,
  // does not match.
  return MountKinds::isExtension(info.kind) && resource && info.source == resource->string();
}

bool MountSystem::helperIsExecutable(const std::filesystem::path& helpers) {
  const std::filesystem::path program = helpers / HelperLauncher::kHelperProgram;
  struct stat facts {};
  // The regular-file test matters because a folder can pass the X_OK test too; stat follows links,
  // so a link to a program counts.
  return ::stat(program.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         ::access(program.c_str(), X_OK) == 0;
}

bool MountSystem::usesNativeHelpers(const AppInfo& info, const std::filesystem::path& helpers) {
  // Either is enough: the app's configured transport, or an executable helper found in the folder.
  return info.mountTransport == AppInfo::kNativeTransport || helperIsExecutable(helpers);
}

}  // namespace varnex
