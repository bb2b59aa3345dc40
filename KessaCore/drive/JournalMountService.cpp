#include "KessaCore/drive/JournalMountService.h"

#include <exception>

#include "KessaCore/drive/MountRequestChecks.h"
#include "KessaCore/drive/MountStreams.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

using Checks = MountRequestChecks;

// The folder that holds `path`: "/" for "/" and for the root's children.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

MountResponse withEntry(FileEntry entry) {
  MountResponse response;
  response.entry = std::move(entry);
  return response;
}

bool isNotFound(const KessaFailure& failure) { return failure.is(KessaFailure::kNotFound); }

}  // namespace

MountResponse JournalMountService::perform(const Request& request) {
  try {
    return execute(request);
  } catch (...) {
    return MountResponse::failed(std::current_exception());
  }
}

MountResponse JournalMountService::execute(const Request& request) {
  const std::string& operation = request.operation();
  if (operation.starts_with("stream")) return stream(request);
  if (operation == "stat" || operation == "open") {
    return withEntry(owner_.entryAt(Checks::checkedPath(request.path)));
  }
  if (operation == "resolve") {
    return withEntry(owner_.resolvedEntry(Checks::checkedPath(request.path)));
  }
  if (operation == "list") {
    const FileEntry folder = owner_.entryAt(Checks::checkedPath(request.path));
    MountResponse response;
    response.entries = owner_.list(folder.inode);
    return response;
  }
  if (operation == "fstat") return withEntry(owner_.refreshedEntry(Checks::identity(request)));
  if (operation == "read") {
    const std::string& inode = Checks::identity(request);
    Checks::checkReadRange(request);
    owner_.refreshedEntry(inode);
    MountResponse response;
    response.bytes = owner_.readForMount(inode, *request.offset, *request.length);
    return response;
  }
  if (operation == "write") {
    const std::string& inode = Checks::identity(request);
    Checks::checkWriteRange(request);
    return withEntry(owner_.write(inode, *request.offset, *request.bytes));
  }
  if (operation == "truncate") {
    if (!request.offset || *request.offset < 0) {
      throw KessaFailure(KessaFailure::kInvalidInput, "Invalid size.");
    }
    return withEntry(owner_.truncate(Checks::identity(request), *request.offset));
  }
  if (operation == "setModified") {
    if (!request.modified) {
      throw KessaFailure(KessaFailure::kInvalidInput, "Missing modification date.");
    }
    const FileEntry file = owner_.entryAt(Checks::checkedPath(request.path));
    return withEntry(owner_.setModified(file.inode, *request.modified));
  }
  if (operation == "create" || operation == "mkdir") {
    const std::string& path = Checks::checkedPath(request.path);
    owner_.entryAt(parentOf(path));
    return withEntry(owner_.create(path, operation == "mkdir"));
  }
  if (operation == "replace") return withEntry(replace(Checks::checkedPath(request.path)));
  if (operation == "remove") {
    owner_.remove(owner_.entryAt(Checks::checkedPath(request.path)).inode);
    return {};
  }
  if (operation == "rename") return withEntry(rename(request));
  if (operation == "sync") {
    owner_.entry(Checks::identity(request));
    return {};
  }
  throw KessaFailure(KessaFailure::kInvalidInput, "Unsupported mount operation.");
}

FileEntry JournalMountService::replace(const std::string& path) {
  owner_.entryAt(parentOf(path));
  try {
    return owner_.truncate(owner_.entryAt(path).inode, 0);
  } catch (const KessaFailure& failure) {
    if (!isNotFound(failure)) throw;
  }
  return owner_.create(path, false);
}

FileEntry JournalMountService::rename(const Request& request) {
  const FileEntry source = owner_.entryAt(Checks::checkedPath(request.path));
  const std::string& destination = Checks::checkedPath(request.destination);
  owner_.entryAt(parentOf(destination));
  std::optional<FileEntry> existing;
  try {
    existing = owner_.entryAt(destination);
  } catch (const KessaFailure& failure) {
    if (!isNotFound(failure)) throw;
  }
  if (!existing) return owner_.rename(source.inode, destination, std::nullopt);
  if (!request.replace.value_or(false)) {
    throw KessaFailure(KessaFailure::kConflict, "The destination already exists.");
  }
  return owner_.rename(source.inode, destination, existing->inode);
}

MountResponse JournalMountService::stream(const Request& request) {
  const FileEntry file = request.inode ? owner_.refreshedEntry(Checks::identity(request))
                                       : owner_.entryAt(Checks::checkedPath(request.path));
  return MountStreams::perform(
      request, file, [this](const std::string& inode, const MountStreams::Attributes& map) {
        return owner_.metadata(inode, std::nullopt, map);
      });
}

}  // namespace kessa
