/*
 * Turns file-system calls into requests to the journal host, and the entries in its replies into
 * attributes and open files. Most operations fill a request and let send() throw the bridge's
 * error; those for which some error is an ordinary answer call the bridge themselves and look at
 * the code first. Paths that may name a stream are split into file and stream by pathRequest(),
 * usually after streamCased() has put in the spelling the file already uses. Open files are built
 * from the reply's inode, not from the path, and share the one bridge with the file system.
 */
#include "native-smb/mount/JournalFilesystem.h"

#include <cerrno>

#include "native-smb/interface/HostTime.h"
#include "native-smb/interface/InodeNumber.h"
#include "native-smb/mount/BridgePath.h"
#include "native-smb/mount/JournalFile.h"
#include "platform/CleanPath.h"
#include "platform/HttpStatus.h"
#include "platform/UnicodeText.h"

namespace nativemount {
namespace {

// The generic category keeps the number a POSIX error, so callers can compare the code with
// std::errc values.
[[noreturn]] void fail(int number, const char* what) {
  throw std::system_error(number, std::generic_category(), what);
}

}  // namespace

served::Stat JournalFilesystem::attributes(const BridgeEntry& entry) {
  std::uint16_t mode = entry.isDirectory() ? 040755 : 0100644;
  // The type bits come from the entry's kind, never from its own mode: a directory whose mode
  // reads 0100700 is reported as 040700.
  if (entry.mode) mode = (mode & served::Stat::kModeTypeMask) | (*entry.mode & 07777);
  // Clamped before use as unsigned, because a size of -1 would otherwise turn into an enormous
  // one.
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
  std::optional<std::uint64_t> allocated;
  if (entry.allocated) {
    // Kept between 0 and the size: for a size of 100, an allocation of 4096 is reported as 100 and
    // one of -5 as 0. An entry without the value leaves it unset, which is different from 0.
    allocated =
        std::min(size, static_cast<std::uint64_t>(std::max<std::int64_t>(*entry.allocated, 0)));
  }
  return served::Stat{.inode = served::InodeNumber::of(entry.inode),
                      .mode = mode,
                      .size = size,
                      .allocated = allocated,
                      .modTime = served::HostTime::fromSeconds(entry.modified)};
}

BridgeResponse JournalFilesystem::send(const BridgeRequest& request) {
  BridgeResponse reply;
  if (const std::error_code error = bridge_.call(request, reply)) {
    throw std::system_error(error, request.operation);
  }
  return reply;
}

std::string JournalFilesystem::streamCased(const std::string& path) {
  const BridgePath::Split split = BridgePath::split(path);
  // A path without a stream returns here and costs no request.
  if (split.stream.empty()) return path;
  BridgeRequest request;
  request.operation = "streams";
  request.path = split.path;
  BridgeResponse reply;
  // A file that cannot be listed keeps the name as it came: the operation reports the failure.
  if (bridge_.call(request, reply)) return path;
  const std::string folded = kessa::UnicodeText::simpleCaseFolded(split.stream);
  const served::StreamInfo* match = nullptr;
  for (const served::StreamInfo& stream : reply.streams) {
    // An exact name wins even when an earlier stream already matched by folding: with "Notes" and
    // "notes" listed in that order, asking for "notes" keeps "notes".
    if (stream.name == split.stream) return path;
    if (match == nullptr && kessa::UnicodeText::simpleCaseFolded(stream.name) == folded) {
      match = &stream;
    }
  }
  // Without an exact name the first folded match in the host's order is taken. When nothing
  // matches, the caller's spelling stays, so a stream made next gets the name as it was asked for.
  return match != nullptr ? split.path + ":" + match->name : path;
}

BridgeResponse JournalFilesystem::pathRequest(const std::string& operation,
                                              const std::string& path) {
  const BridgePath::Split split = BridgePath::split(path);
  BridgeRequest request;
  request.operation = split.stream.empty() ? operation : JournalFile::streamForm(operation);
  request.path = split.path;
  request.stream = split.stream;
  return send(request);
}

void JournalFilesystem::deleteFile(const std::string& path) {
  pathRequest("remove", streamCased(path));
}

std::vector<served::DirEntry> JournalFilesystem::listDir(const std::string& path) {
  std::vector<served::DirEntry> children;
  // The pairs belong to the temporary list, so each entry can be moved out; the attributes are
  // dropped.
  for (auto& [child, attributes] : listDirWithStats(path)) children.push_back(std::move(child));
  return children;
}

std::vector<std::pair<served::DirEntry, served::Stat>> JournalFilesystem::listDirWithStats(
    const std::string& path) {
  BridgeRequest request;
  request.operation = "list";
  request.path = kessa::cleanPath(path);
  std::vector<std::pair<served::DirEntry, served::Stat>> children;
  // The loop keeps the whole temporary reply alive until it ends, because it binds to a data
  // member of it.
  for (const BridgeEntry& entry : send(request).entries) {
    // The inode is left 0 here; the file id made from the entry's inode text is in the attributes
    // beside it.
    children.push_back({{.name = BridgePath::lastElement(entry.path),
                         .fileType = static_cast<std::uint8_t>(entry.isDirectory() ? 2 : 1),
                         .inode = 0},
                        attributes(entry)});
  }
  return children;
}

served::Stat JournalFilesystem::attributesOf(const BridgeResponse& reply, const std::string& path) {
  // The fallback runs after the host has accepted the change, so an error thrown by stat() here
  // does not mean that the change was refused.
  return reply.entry ? attributes(*reply.entry) : stat(path);
}

void JournalFilesystem::mkDir(const std::string& path, std::uint16_t) {
  BridgeRequest request;
  request.operation = "mkdir";
  request.path = kessa::cleanPath(path);
  send(request);
}

served::Stat JournalFilesystem::makeFolder(const std::string& path, std::uint16_t) {
  BridgeRequest request;
  request.operation = "mkdir";
  request.path = kessa::cleanPath(path);
  return attributesOf(send(request), path);
}

std::optional<served::FileCreator::Created> JournalFilesystem::createNew(const std::string& path) {
  BridgeRequest request;
  request.operation = "create";
  request.path = kessa::cleanPath(path);
  BridgeResponse reply;
  const std::error_code error = bridge_.call(request, reply);
  // Only this error means that the name is taken; any other is thrown, so that an empty result
  // keeps a single meaning.
  if (error == std::errc::device_or_resource_busy) return std::nullopt;
  if (error) throw std::system_error(error, "create");
  // The inode is what the file is opened by, so a success reply without one is an error, not an
  // empty result.
  if (!reply.entry || reply.entry->inode.empty()) {
    throw bridge_.ioErrors().failure("create", path, kNoEntry);
  }
  const served::Stat stat = attributes(*reply.entry);
  return Created{stat, std::make_unique<JournalFile>(bridge_, reply.entry->inode, "", stat)};
}

kessa::Bytes JournalFilesystem::readFile(const std::string&) { fail(ENOTSUP, "readFile"); }

std::string JournalFilesystem::readLink(const std::string&) { fail(EINVAL, "readLink"); }

void JournalFilesystem::rename(const std::string& from, const std::string& to) {
  renameWithOptions(from, to, true);
}

served::Stat JournalFilesystem::stat(const std::string& path) {
  BridgeResponse reply = pathRequest("stat", streamCased(path));
  if (!reply.entry) throw bridge_.ioErrors().failure("stat", path, kNoEntry);
  // A stream is reported as a file even when its holder is a directory, so attributes() starts
  // from 0100644 instead of 040755.
  if (path.find(':') != std::string::npos) reply.entry->kind = "file";
  return attributes(*reply.entry);
}

void JournalFilesystem::writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t) {
  if (!bytes.empty()) fail(ENOTSUP, "writeFile");
  try {
    pathRequest("replace", streamCased(path));
  } catch (const std::system_error& failure) {
    // The journal host makes a stream only on a file that exists, while writing a stream of a
    // missing file must bring the file into being, empty. "create" never empties a file that
    // appeared meanwhile: its refusal as existing (EBUSY) still lets the stream be made.
    const BridgePath::Split split = BridgePath::split(path);
    // Only a stream whose file is missing goes on to the steps below; a plain file or any other
    // error is passed on unchanged.
    if (split.stream.empty() || failure.code() != std::errc::no_such_file_or_directory) throw;
    BridgeRequest create;
    create.operation = "create";
    create.path = split.path;
    BridgeResponse reply;
    // Called directly instead of through send(), which would throw on the EBUSY that is accepted
    // here.
    const std::error_code error = bridge_.call(create, reply);
    if (error && error != std::errc::device_or_resource_busy)
      throw std::system_error(error, "create");
    pathRequest("replace", path);
  }
}

served::FileCreator::Created JournalFilesystem::opened(const std::string& operation,
                                                       const std::string& path) {
  // The matched spelling goes both into the request and into the opened file, so later work on the
  // file uses the same stream name. Errors still quote the caller's path.
  const std::string cased = streamCased(path);
  const BridgeResponse reply = pathRequest(operation, cased);
  if (!reply.entry || reply.entry->inode.empty()) {
    throw bridge_.ioErrors().failure(operation, path, kNoEntry);
  }
  // Copied because the kind may be changed below, which must happen before attributes() derives
  // the mode from it.
  BridgeEntry entry = *reply.entry;
  std::string stream = BridgePath::split(cased).stream;
  if (!stream.empty()) entry.kind = "file";
  const served::Stat stat = attributes(entry);
  return {stat, std::make_unique<JournalFile>(bridge_, entry.inode, std::move(stream), stat)};
}

std::unique_ptr<served::File> JournalFilesystem::openFile(const std::string& path) {
  return opened("open", path).file;
}

served::FileCreator::Created JournalFilesystem::createFile(const std::string& path) {
  if (BridgePath::split(path).stream.empty()) {
    // The host answers "replace" with the entry it made or emptied: all an open would tell.
    return opened("replace", path);
  }
  // For "a.txt:Notes" with no a.txt, writeFile() asks for the streams, tries the replace, creates
  // the file and replaces again; opened() then asks for the streams once more and opens, six
  // requests in all.
  writeFile(path, {}, 0644);
  return opened("open", path);
}

served::FileReplacer::Replaced JournalFilesystem::replaceFile(const std::string& path) {
  BridgeRequest request;
  request.operation = "replace";
  request.path = kessa::cleanPath(path);
  request.caseless = true;
  const BridgeResponse reply = send(request);
  // The path is required as well as the inode, since it carries the stored letter case that the
  // caller gets back.
  if (!reply.entry || reply.entry->inode.empty() || reply.entry->path.empty()) {
    throw bridge_.ioErrors().failure("replace", path, kNoEntry);
  }
  // A missing answer is an error, because the result must say whether the file was there and
  // neither value can be assumed.
  if (!reply.existed) {
    throw bridge_.ioErrors().failure("replace", path,
                                     "the journal host's reply did not say whether the file "
                                     "was there");
  }
  const served::Stat stat = attributes(*reply.entry);
  Replaced replaced{reply.entry->path, *reply.existed, stat, nullptr};
  // For a directory the file pointer stays null, so callers must check it before use.
  if (!reply.entry->isDirectory()) {
    replaced.file = std::make_unique<JournalFile>(bridge_, reply.entry->inode, "", stat);
  }
  return replaced;
}

std::vector<served::StreamInfo> JournalFilesystem::listStreams(const std::string& path) {
  BridgeRequest request;
  request.operation = "streams";
  request.path = kessa::cleanPath(path);
  // Unlike streamCased(), which tolerates a failed listing, this passes the failure to the caller.
  return send(request).streams;
}

std::optional<served::CaseFinder::Stored> JournalFilesystem::storedCase(const std::string& path) {
  BridgeRequest request;
  request.operation = "resolve";
  request.path = kessa::cleanPath(path);
  BridgeResponse reply;
  const std::error_code error = bridge_.call(request, reply);
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) throw std::system_error(error, "resolve");
  if (!reply.entry || reply.entry->path.empty()) {
    throw bridge_.ioErrors().failure("resolve", path, kNoEntry);
  }
  Stored stored{reply.entry->path, attributes(*reply.entry), {}};
  // A directory, or an entry without an inode, leaves `open` unset; the lookup itself still
  // succeeds.
  if (!reply.entry->isDirectory() && !reply.entry->inode.empty()) {
    // The reply tells all an "open" would: the file opens without a request of its own.
    stored.open = [this, inode = reply.entry->inode, stat = stored.stat] {
      return std::make_unique<JournalFile>(bridge_, inode, std::string(), stat);
    };
  }
  return stored;
}

void JournalFilesystem::setBasicInfo(const std::string& path,
                                     std::optional<served::FileTimePoint> lastWrite,
                                     std::uint32_t) {
  // The drive keeps no DOS attributes (hidden, read-only, system...): they are taken and not
  // kept, as the FUSE front end takes a mode, so a client that sets them goes on.
  if (!lastWrite) return;
  BridgeRequest request;
  request.operation = "setModified";
  // The stream part is dropped, so setting a time through a stream's path changes the time of the
  // file that holds it.
  request.path = BridgePath::split(path).path;
  request.modified = served::HostTime::toSeconds(*lastWrite);
  send(request);
}

served::Stat JournalFilesystem::setModified(const std::string& path, served::FileTimePoint time) {
  BridgeRequest request;
  request.operation = "setModified";
  request.path = kessa::cleanPath(path);
  request.modified = served::HostTime::toSeconds(time);
  return attributesOf(send(request), path);
}

void JournalFilesystem::renameWithOptions(const std::string& from, const std::string& to,
                                          bool replace) {
  BridgeRequest request;
  request.operation = "rename";
  request.path = kessa::cleanPath(from);
  request.destination = kessa::cleanPath(to);
  request.replace = replace;
  BridgeResponse reply;
  const std::error_code error = bridge_.call(request, reply);
  // Tested before the general error, which would otherwise throw the bridge's own code for a
  // conflict instead of EEXIST. With `replace` true a conflict is not about a refused target and
  // keeps the bridge's code.
  if (!replace && reply.status == kessa::HttpStatus::kConflict)
    fail(EEXIST, "rename: the destination exists");
  if (error) throw std::system_error(error, "rename");
}

}  // namespace nativemount
