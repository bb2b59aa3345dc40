/*
 * Copies a list of byte ranges from one open file to another within a single request. The whole
 * list is decoded and held against the limits before the first byte moves, so an oversized request
 * changes no file. Each chunk is then tested against the locks, given room in the destination and
 * copied, while a running count feeds the reply whether the copy finishes or stops early. The
 * destination is synced once, after the last chunk.
 */
#include "native-smb/smb/commands/ServerSideCopy.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "native-smb/hostcopy/Range.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/commands/Ioctl.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

// The first 24 bytes of the input are the source's resume key, the next 4 the chunk count; the 4
// before the chunks are not read.
constexpr std::size_t kChunksOffset = 32;
// Source offset (8 bytes), target offset (8), length (4) and 4 bytes that are not read.
constexpr std::size_t kChunkSize = 24;

struct Chunk {
  std::int64_t source = 0;
  std::int64_t target = 0;
  std::uint32_t length = 0;
};

// A chunk that fails midway adds to bytes but not to written: if the second of three 1000-byte
// chunks fails after 400 bytes, the reply says 1 chunk and 1400 bytes.
struct Progress {
  std::uint32_t written = 0;  // chunks completed
  std::uint64_t bytes = 0;    // bytes copied
};

// SRV_COPYCHUNK_RESPONSE: ChunksWritten, ChunkBytesWritten, TotalBytesWritten.
kessa::Bytes copyOutput(std::uint32_t chunks, std::uint32_t chunkBytes, std::uint32_t total) {
  kessa::Bytes output;
  appendLittle(output, chunks);
  appendLittle(output, chunkBytes);
  appendLittle(output, total);
  return output;
}

kessa::Bytes progressReply(const Request& request, NtStatus status, std::uint32_t control,
                           const FileId& id, const Progress& progress) {
  return ioctlResponse(request.header, status, control, id,
                       copyOutput(progress.written, 0, static_cast<std::uint32_t>(progress.bytes)));
}

// The end of the data a chunk leaves in the destination: shorter when the source ends inside
// the chunk, the target offset itself when it ends before it.
std::int64_t endOfData(const Chunk& chunk, std::int64_t sourceSize) {
  // For a source of 1000 bytes, a chunk of 500 from 800 to target 2000 has 200 available and ends
  // at 2200. From source offset 1500 the difference is negative, is raised to 0, and the end is
  // 2000.
  const std::int64_t available = std::max<std::int64_t>(0, sourceSize - chunk.source);
  return chunk.target + std::min<std::int64_t>(chunk.length, available);
}

}  // namespace

Reply ServerSideCopy::copy(Connection& connection, const Request& request, std::uint32_t control,
                           const FileId& destinationId, kessa::ByteView input) {
  const WireReader reader(input);
  if (reader.size() < kChunksOffset) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  const std::uint32_t count = reader.u32(24);
  // Computed in 64 bits because the count comes from the client and 24 times a large one would
  // overflow 32 bits. Two chunks need 32 + 48 = 80 bytes.
  if (reader.size() < kChunksOffset + std::uint64_t{kChunkSize} * count) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  std::vector<Chunk> chunks;
  std::uint64_t total = 0;
  bool overLimits = count > kMaxChunks;
  // A count above the limit decodes only the first kMaxChunks; overLimits is already set then, so
  // the partial list is never copied.
  for (std::uint32_t i = 0; i < std::min(count, kMaxChunks); ++i) {
    const std::size_t at = kChunksOffset + kChunkSize * i;
    const Chunk chunk{static_cast<std::int64_t>(reader.u64(at)),
                      static_cast<std::int64_t>(reader.u64(at + 8)), reader.u32(at + 16)};
    total += chunk.length;
    if (chunk.length > kMaxChunkSize || chunk.source < 0 || chunk.target < 0) overLimits = true;
    chunks.push_back(chunk);
  }
  OpenFile* destination = connection.file(destinationId, request.header);
  if (overLimits || total > kMaxTotal) {
    return ioctlResponse(request.header, NtStatus::kInvalidParameter, control, destination->id,
                         copyOutput(kMaxChunks, kMaxChunkSize, kMaxTotal));
  }

  std::array<std::uint8_t, 24> key{};
  std::copy_n(input.begin(), key.size(), key.begin());
  OpenFile* source = connection.fileWithResumeKey(key, request.header.sessionId);
  if (source == nullptr) return errorResponse(request.header, NtStatus::kObjectNameNotFound);
  if (destination->readOnly) return errorResponse(request.header, NtStatus::kMediaWriteProtected);
  if (source->directory || source->pipe || destination->directory || destination->pipe) {
    return errorResponse(request.header, NtStatus::kInvalidDeviceRequest);
  }
  // Unlike READ, there is no fallback to the content by path: both ends need an open file object.
  if (!source->file || destination->writable == nullptr) {
    return errorResponse(request.header, NtStatus::kNotSupported);
  }

  kessa::WriterLock changing(destination->share->mu);
  const LockOwner sourceOwner = connection.lockOwner(*source);
  const LockOwner destinationOwner = connection.lockOwner(*destination);
  Progress progress;
  // Holds progress by reference, so each call reports the counts as they stand at that moment.
  const auto stop = [&](NtStatus status) {
    return progressReply(request, status, control, destination->id, progress);
  };
  for (const Chunk& chunk : chunks) {
    if (source->share->locks.held(source->path, static_cast<std::uint64_t>(chunk.source),
                                  chunk.length, false, sourceOwner) ||
        destination->share->locks.held(destination->path, static_cast<std::uint64_t>(chunk.target),
                                       chunk.length, true, destinationOwner)) {
      return stop(NtStatus::kFileLockConflict);
    }
    try {
      const std::int64_t end = endOfData(chunk, source->file->size());
      // Only ever grows the file, so a longer destination keeps its tail. The source size is asked
      // again for each chunk because both handles may name the same file, which an earlier chunk
      // may have grown.
      if (destination->writable->size() < end) destination->writable->truncate(end);
    } catch (const std::system_error& failure) {
      return stop(statusFor(failure.code(), NtStatus::kAccessDenied));
    }
    const hostcopy::Range::Result copied = hostcopy::Range::copy(
        *destination->writable, *source->file, chunk.target, chunk.source, chunk.length);
    // Added before the error test so that the part of a failed chunk that did arrive is reported.
    progress.bytes += copied.copied;
    if (copied.error) return stop(statusFor(copied.error, NtStatus::kAccessDenied));
    ++progress.written;
  }
  try {
    // A failing sync answers with its failure status although the counts cover every chunk.
    destination->writable->sync();
  } catch (const std::system_error& failure) {
    return stop(statusFor(failure.code(), NtStatus::kAccessDenied));
  }
  destination->share->watchers.post(destination->path, kActionModified);
  return stop(NtStatus::kSuccess);
}

}  // namespace smb
