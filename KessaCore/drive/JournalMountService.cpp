#include "KessaCore/drive/JournalMountService.h"

#include <algorithm>
#include <exception>

#include "KessaCore/drive/MountRequestChecks.h"
#include "KessaCore/drive/MountStreams.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

using Checks = MountRequestChecks;
using Field = MountField;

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

// Checks, each before the drive is asked.

void checkPath(const MountRequest& request) { Checks::checkedPath(request.path); }

void checkInode(const MountRequest& request) { Checks::identity(request); }

void checkRead(const MountRequest& request) {
  Checks::identity(request);
  Checks::checkReadRange(request);
}

void checkWrite(const MountRequest& request) {
  Checks::identity(request);
  Checks::checkWriteRange(request);
}

// The size first: a truncation without one fails so whatever its inode.
void checkSize(const MountRequest& request) {
  if (!request.offset || *request.offset < 0) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid size.");
  }
  Checks::identity(request);
}

void checkModified(const MountRequest& request) {
  if (!request.modified) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Missing modification date.");
  }
  Checks::checkedPath(request.path);
}

// Handlers of the operations on paths and inodes.

// The entry's reply with the bytes it holds when they are fewer than its size.
MountResponse withHeldEntry(MountDrive& drive, FileEntry entry) {
  MountResponse response;
  if (!entry.isDirectory()) response.held = drive.heldBytes(entry.path, false);
  response.entry = std::move(entry);
  return response;
}

// The reply of an entry with the bytes it holds.
MountResponse withHeld(MountDrive::HeldEntry found) {
  MountResponse response;
  if (!found.entry.isDirectory()) response.held = std::move(found.held);
  response.entry = std::move(found.entry);
  return response;
}

MountResponse stat(MountDrive& drive, const MountRequest& request) {
  return withHeld(drive.heldEntryAt(*request.path));
}

MountResponse resolve(MountDrive& drive, const MountRequest& request) {
  return withEntry(drive.resolvedEntry(*request.path));
}

MountResponse list(MountDrive& drive, const MountRequest& request) {
  const FileEntry folder = drive.entryAt(*request.path);
  MountResponse response;
  response.entries = drive.list(folder.inode);
  response.held = drive.heldBytes(folder.path, true);
  return response;
}

MountResponse fstat(MountDrive& drive, const MountRequest& request) {
  return withHeld(drive.refreshedHeldEntry(*request.inode));
}

MountResponse read(MountDrive& drive, const MountRequest& request) {
  drive.refreshedEntry(*request.inode);
  MountResponse response;
  if (!request.into.empty() && static_cast<std::size_t>(*request.length) <= request.into.size()) {
    response.slotBytes = static_cast<std::int64_t>(
        drive.readForMountInto(*request.inode, *request.offset, *request.length, request.into));
  } else {
    response.bytes = drive.readForMount(*request.inode, *request.offset, *request.length);
  }
  return response;
}

// With "sync", the write and every change before it are on disk before the reply, as after a
// "sync" of its own: a handle's last write and its sync at a close are one exchange.
MountResponse write(MountDrive& drive, const MountRequest& request) {
  MountResponse response = withEntry(drive.write(*request.inode, *request.offset, *request.bytes));
  if (request.sync.value_or(false)) drive.sync();
  return response;
}

MountResponse truncate(MountDrive& drive, const MountRequest& request) {
  return withEntry(drive.truncate(*request.inode, *request.offset));
}

MountResponse setModified(MountDrive& drive, const MountRequest& request) {
  const FileEntry file = drive.entryAt(*request.path);
  // With the bytes held, as "stat" gives them: the reply answers the stat that would follow.
  return withHeldEntry(drive, drive.setModified(file.inode, *request.modified));
}

MountResponse create(MountDrive& drive, const MountRequest& request, bool directory) {
  drive.entryAt(parentOf(*request.path));
  return withEntry(drive.create(*request.path, directory));
}

MountResponse createFile(MountDrive& drive, const MountRequest& request) {
  return create(drive, request, false);
}

MountResponse mkdir(MountDrive& drive, const MountRequest& request) {
  return create(drive, request, true);
}

// The file at the path, made to exist and be empty; the request's bytes are never written.
// With "caseless", the entry at the path's stored letter case ("resolve") is the one emptied,
// a folder found there is answered as it is, and the reply tells whether something was there
// ("existed"): the lookup and the replacement of an SMB CREATE that empties or makes a file
// are one exchange.
MountResponse replace(MountDrive& drive, const MountRequest& request) {
  const std::string& path = *request.path;
  const bool caseless = request.caseless.value_or(false);
  const auto answer = [caseless](FileEntry entry, bool existed) {
    MountResponse response = withEntry(std::move(entry));
    if (caseless) response.existed = existed;
    return response;
  };
  if (caseless) {
    std::optional<FileEntry> stored;
    try {
      stored = drive.resolvedEntry(path);
    } catch (const KessaFailure& failure) {
      if (!isNotFound(failure)) throw;
    }
    if (stored && stored->isDirectory()) return answer(std::move(*stored), true);
    if (stored) return answer(drive.truncate(stored->inode, 0), true);
  }
  drive.entryAt(parentOf(path));
  try {
    return answer(drive.truncate(drive.entryAt(path).inode, 0), true);
  } catch (const KessaFailure& failure) {
    if (!isNotFound(failure)) throw;
  }
  return answer(drive.create(path, false), false);
}

MountResponse remove(MountDrive& drive, const MountRequest& request) {
  drive.remove(drive.entryAt(*request.path).inode);
  return {};
}

// Moves the entry at the path to the destination, checked once the source is found. An
// existing destination is replaced only when "replace" is true, else 409 "The destination
// already exists.".
MountResponse rename(MountDrive& drive, const MountRequest& request) {
  const FileEntry source = drive.entryAt(*request.path);
  const std::string& destination = Checks::checkedPath(request.destination);
  drive.entryAt(parentOf(destination));
  std::optional<FileEntry> existing;
  try {
    existing = drive.entryAt(destination);
  } catch (const KessaFailure& failure) {
    if (!isNotFound(failure)) throw;
  }
  if (!existing) return withEntry(drive.rename(source.inode, destination, std::nullopt));
  if (!request.replace.value_or(false)) {
    throw KessaFailure(KessaFailure::kConflict, "The destination already exists.");
  }
  return withEntry(drive.rename(source.inode, destination, existing->inode));
}

// Confirms the drive knows the inode, then puts every change made so far on disk: what the
// helper acknowledges as synced (an fsync, a close after writing, a flush, a write-through)
// is durable before its reply, and every change before it with it.
MountResponse sync(MountDrive& drive, const MountRequest& request) {
  drive.entry(*request.inode);
  drive.sync();
  return {};
}

constexpr MountOperation kOperations[] = {
    {"stat", {Field::path}, &checkPath, &stat},
    {"open", {Field::path}, &checkPath, &stat},  // opening keeps no state here
    {"resolve", {Field::path}, &checkPath, &resolve},
    {"list", {Field::path}, &checkPath, &list},
    {"fstat", {Field::inode}, &checkInode, &fstat},
    {"read", {Field::inode, Field::offset, Field::length}, &checkRead, &read},
    {"write", {Field::inode, Field::offset, Field::bytes}, &checkWrite, &write},
    {"truncate", {Field::inode, Field::offset}, &checkSize, &truncate},
    {"setModified", {Field::path, Field::modified}, &checkModified, &setModified},
    {"create", {Field::path}, &checkPath, &createFile},
    {"mkdir", {Field::path}, &checkPath, &mkdir},
    {"replace", {Field::path}, &checkPath, &replace},
    {"remove", {Field::path}, &checkPath, &remove},
    {"rename", {Field::path, Field::destination}, &checkPath, &rename},
    {"sync", {Field::inode}, &checkInode, &sync},
    {"streams", {Field::file}, &MountStreams::checkFile, &MountStreams::list},
    {"streamStat", {Field::file, Field::stream}, &MountStreams::checkFile, &MountStreams::stat},
    {"streamRead",
     {Field::file, Field::stream, Field::offset, Field::length},
     &MountStreams::checkFile,
     &MountStreams::read},
    {"streamReplace",
     {Field::file, Field::stream},
     &MountStreams::checkFile,
     &MountStreams::replace},
    {"streamWrite",
     {Field::file, Field::stream, Field::offset, Field::bytes},
     &MountStreams::checkFile,
     &MountStreams::write},
    {"streamTruncate",
     {Field::file, Field::stream, Field::offset},
     &MountStreams::checkFile,
     &MountStreams::truncate},
    {"streamRemove", {Field::file, Field::stream}, &MountStreams::checkFile, &MountStreams::remove},
};

}  // namespace

MountResponse JournalMountService::perform(const Request& request) {
  try {
    return execute(owner_, request);
  } catch (...) {
    return MountResponse::failed(std::current_exception());
  }
}

MountResponse JournalMountService::execute(MountDrive& drive, const Request& request) {
  const MountOperation* operation = find(request.operation());
  if (!operation) {
    if (!request.operation().starts_with("stream")) {
      throw KessaFailure(KessaFailure::kInvalidInput, "Unsupported mount operation.");
    }
    MountStreams::checkFile(request);
    return MountStreams::other(drive, request);
  }
  operation->check(request);
  return operation->handler(drive, request);
}

std::span<const MountOperation> JournalMountService::operations() { return kOperations; }

const MountOperation* JournalMountService::find(std::string_view name) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [name](const MountOperation& each) { return each.name == name; });
  return found == std::end(kOperations) ? nullptr : &*found;
}

}  // namespace kessa
