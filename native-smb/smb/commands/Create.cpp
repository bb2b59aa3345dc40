#include "native-smb/smb/commands/Create.h"

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "native-smb/interface/FileCreator.h"
#include "native-smb/interface/FileReplacer.h"
#include "native-smb/interface/NameLimits.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/SmbPath.h"
#include "native-smb/smb/commands/CaseResolver.h"
#include "native-smb/smb/commands/CreateDisposition.h"
#include "native-smb/smb/commands/FileReport.h"
#include "native-smb/smb/commands/IpcPipe.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/commands/StreamName.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

// CreateOptions bits the server reads.
constexpr std::uint32_t kDirectoryFile = 0x00000001;
constexpr std::uint32_t kWriteThrough = 0x00000002;
constexpr std::uint32_t kNonDirectoryFile = 0x00000040;
constexpr std::uint32_t kDeleteOnClose = 0x00001000;

constexpr std::uint16_t kFolderMode = 0755;
constexpr std::uint16_t kFileMode = 0644;

// A CREATE step that failed with the status to answer.
struct Refusal {
  NtStatus status;
};

std::optional<served::Stat> statIfPresent(served::ServedFileSystem& filesystem,
                                          const std::string& path) {
  try {
    return filesystem.stat(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Runs `step` on the file system; a failure becomes the Refusal statusFor gives.
template <class Step>
auto attempt(NtStatus fallback, Step step) {
  try {
    return step();
  } catch (const std::system_error& failure) {
    throw Refusal{statusFor(failure.code(), fallback)};
  }
}

// What a CREATE step leaves: the stat afterwards and, when the step opened the file, the file.
struct Outcome {
  served::Stat stat;
  std::unique_ptr<served::File> file;
};

// Creates or empties `path` as `step` says, and returns its stat afterwards: with the file
// already open where the file system makes and opens a file in one call.
Outcome carryOut(served::ServedFileSystem& filesystem, const std::string& path,
                 CreateDisposition::Step step, const std::optional<served::Stat>& found,
                 std::uint32_t options) {
  if (step == CreateDisposition::Step::open) return {*found, nullptr};
  if (step == CreateDisposition::Step::empty && found->isDirectory()) {
    throw Refusal{NtStatus::kFileIsADirectory};
  }
  const bool folder = step == CreateDisposition::Step::create && (options & kDirectoryFile) != 0;
  auto* creator = dynamic_cast<served::FileCreator*>(&filesystem);
  if (!folder && creator != nullptr) {
    served::FileCreator::Created created =
        attempt(NtStatus::kAccessDenied, [&] { return creator->createFile(path); });
    return {created.stat, std::move(created.file)};
  }
  attempt(NtStatus::kAccessDenied, [&] {
    if (folder) {
      filesystem.mkDir(path, kFolderMode);
    } else {
      filesystem.writeFile(path, {}, kFileMode);
    }
  });
  return {attempt(NtStatus::kObjectNameNotFound, [&] { return filesystem.stat(path); }), nullptr};
}

// The file and stream `name` addresses: stream names only where the file system has streams.
std::optional<StreamName::Parsed> nameOf(served::ServedFileSystem& filesystem,
                                         const std::string& name) {
  if (dynamic_cast<served::StreamFileSystem*>(&filesystem) != nullptr)
    return StreamName::parse(name);
  std::optional<std::string> path = SmbPath::toFilesystem(name);
  if (!path) return std::nullopt;
  return StreamName::Parsed{std::move(*path), {}};
}

// The handle of a CREATE whose step `decision` left `outcome` at `path`, registered and
// answered; `lookedUp` opens the file as the lookup found it, for a file only opened.
Reply opened(Connection& connection, const Request& request, const TreeConnection& tree,
             const std::string& path, const CreateDisposition::Decision& decision, Outcome outcome,
             std::uint32_t options, std::uint64_t generation,
             const std::function<std::unique_ptr<served::File>()>& lookedUp) {
  served::ServedFileSystem& filesystem = *tree.share->fsys;
  try {
    const served::Stat& stat = outcome.stat;
    if (stat.isDirectory() && (options & kNonDirectoryFile) != 0) {
      return errorResponse(request.header, NtStatus::kFileIsADirectory);
    }
    if (!stat.isDirectory() && (options & kDirectoryFile) != 0) {
      return errorResponse(request.header, NtStatus::kNotADirectory);
    }
    auto open = std::make_unique<OpenFile>();
    open->path = path;
    open->share = tree.share;
    open->readOnly = tree.readOnly;
    open->directory = stat.isDirectory();
    open->deleteOnClose = (options & kDeleteOnClose) != 0;
    open->writeThrough = (options & kWriteThrough) != 0;
    open->session = request.header.sessionId;
    open->tree = request.header.treeId;
    open->notifiedGeneration->store(generation);
    auto* opener = dynamic_cast<served::Opener*>(&filesystem);
    if (!open->directory && outcome.file != nullptr) {
      open->file = std::move(outcome.file);
    } else if (!open->directory && decision.step == CreateDisposition::Step::open && lookedUp) {
      // The file as the lookup found it, opened without asking the file system again.
      open->file = attempt(NtStatus::kUnexpectedIoError, lookedUp);
    } else if (!open->directory && opener != nullptr) {
      // An open that fails after the stat succeeded (a busy or unavailable journal host) fails
      // the CREATE: a handle without its file would read as empty and could be saved back so.
      open->file = attempt(NtStatus::kUnexpectedIoError, [&] { return opener->openFile(path); });
    }
    open->writable = dynamic_cast<served::WritableFile*>(open->file.get());
    open->id = connection.newFileId(request.header.treeId);
    const std::uint64_t size = FileReport::sizeOf(stat);
    CreateResult result{decision.action,
                        stat,
                        FileReport::allocationOf(size),
                        size,
                        FileReport::attributesOf(stat, tree.readOnly),
                        open->id};
    open->registration = tree.share->handles.add(open->path);
    connection.addFile(std::move(open));
    if (decision.action == CreateDisposition::kCreated)
      tree.share->watchers.post(path, kActionAdded);
    return createResponse(request.header, result);
  } catch (const Refusal& refusal) {
    return errorResponse(request.header, refusal.status);
  }
}

// Whether `disposition` empties a file that exists and makes one that does not (supersede,
// overwrite-if): then the lookup decides nothing the replacement cannot tell afterwards.
bool emptiesOrMakes(std::uint32_t disposition) {
  const CreateDisposition::Decision there = CreateDisposition::decide(disposition, true);
  const CreateDisposition::Decision absent = CreateDisposition::decide(disposition, false);
  return there.step == CreateDisposition::Step::empty &&
         absent.step == CreateDisposition::Step::create;
}

// A CREATE that empties or makes the file at `path`, its lookup and its change in one call of
// the file system; a folder found there is refused as emptying one is.
Reply replaceOnDisk(Connection& connection, const Request& request, const TreeConnection& tree,
                    served::FileReplacer& replacer, const std::string& path,
                    std::uint32_t disposition, std::uint32_t options) {
  // Read before the change, as for any other open.
  const std::uint64_t generation = tree.share->watchers.generation();
  try {
    served::FileReplacer::Replaced replaced =
        attempt(NtStatus::kAccessDenied, [&] { return replacer.replaceFile(path); });
    if (replaced.existed && replaced.stat.isDirectory()) {
      return errorResponse(request.header, NtStatus::kFileIsADirectory);
    }
    const CreateDisposition::Decision decision =
        CreateDisposition::decide(disposition, replaced.existed);
    return opened(connection, request, tree, replaced.path, decision,
                  {replaced.stat, std::move(replaced.file)}, options, generation, {});
  } catch (const Refusal& refusal) {
    return errorResponse(request.header, refusal.status);
  }
}

Reply createOnDisk(Connection& connection, const Request& request, const TreeConnection& tree,
                   const std::string& name, std::uint32_t disposition, std::uint32_t options) {
  served::ServedFileSystem& filesystem = *tree.share->fsys;
  kessa::WriterLock changing(tree.share->mu);
  const std::optional<StreamName::Parsed> named = nameOf(filesystem, name);
  if (!named) return errorResponse(request.header, NtStatus::kObjectNameNotFound);
  // As servers answer a name longer than their file system holds.
  if (!served::NameLimits::fit(named->path)) {
    return errorResponse(request.header, NtStatus::kObjectNameInvalid);
  }
  if (tree.readOnly && !CreateDisposition::onlyOpens(disposition)) {
    return errorResponse(request.header, NtStatus::kMediaWriteProtected);
  }
  auto* replacer = dynamic_cast<served::FileReplacer*>(&filesystem);
  if (replacer != nullptr && named->stream.empty() && emptiesOrMakes(disposition) &&
      (options & kDirectoryFile) == 0) {
    return replaceOnDisk(connection, request, tree, *replacer, named->path, disposition, options);
  }
  CaseResolver::Found resolved = CaseResolver::find(filesystem, named->path);
  std::string path = std::move(resolved.path);
  std::optional<served::Stat> found = std::move(resolved.stat);
  if (!named->stream.empty() || !resolved.known) {
    // A stream is looked up on its own: the lookup told only of its file.
    if (!named->stream.empty()) path += ":" + named->stream;
    found = statIfPresent(filesystem, path);
    resolved.open = nullptr;
  }
  const CreateDisposition::Decision decision =
      CreateDisposition::decide(disposition, found.has_value());
  if (decision.step == CreateDisposition::Step::refuse) {
    return errorResponse(request.header, decision.status);
  }
  // A handle cannot have missed the invalidations before its open: the client lists what it
  // opened. Read before the open, so one that comes during it is still told.
  const std::uint64_t generation = tree.share->watchers.generation();
  try {
    Outcome outcome = carryOut(filesystem, path, decision.step, found, options);
    return opened(connection, request, tree, path, decision, std::move(outcome), options,
                  generation, std::move(resolved.open));
  } catch (const Refusal& refusal) {
    return errorResponse(request.header, refusal.status);
  }
}

}  // namespace

Reply create(Connection& connection, const Request& request) {
  const TreeConnection* tree = connection.tree(request.header.treeId);
  if (tree == nullptr) return errorResponse(request.header, NtStatus::kNetworkNameDeleted);
  connection.forgetLastFile();
  // A bound of handles per session, as servers have: a client that never closes cannot hold the
  // helper's memory without end.
  if (connection.openIn(request.header.sessionId) >=
      connection.server().limits().maxOpenPerSession) {
    return errorResponse(request.header, NtStatus::kInsufficientResources);
  }
  const WireReader body(request.body);
  const std::uint32_t disposition = body.u32(36);
  const std::uint32_t options = body.u32(40);
  const std::uint16_t nameOffset = body.u16(44);
  const std::uint16_t nameLength = body.u16(46);
  const WireReader message(request.message);
  if (!message.holds(nameOffset, nameLength)) {
    throw ProtocolError("smb: the file name is not inside the message");
  }
  const std::string name = fromUtf16le(message.slice(nameOffset, nameLength));
  if (tree->share->ipc) return openPipe(connection, request, *tree, name);
  return createOnDisk(connection, request, *tree, name, disposition, options);
}

kessa::Bytes createResponse(const Header& request, const CreateResult& result) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 89);
  reply.push_back(0);  // OplockLevel: none, ever
  reply.push_back(0);  // Flags
  appendLittle(reply, result.action);
  FileReport::appendTimes(reply, result.stat);
  appendLittle(reply, result.allocation);
  appendLittle(reply, result.endOfFile);
  appendLittle(reply, result.attributes);
  appendLittle<std::uint32_t>(reply, 0);
  reply.insert(reply.end(), result.id.begin(), result.id.end());
  appendLittle<std::uint32_t>(reply, 0);  // no create contexts
  appendLittle<std::uint32_t>(reply, 0);
  reply.push_back(0);
  return reply;
}

}  // namespace smb
