#include "native-smb/smb/commands/Lock.h"

#include <memory>
#include <vector>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

// Element flags; on the wire, never change. SHARED (0x01) is not read: a lock without
// EXCLUSIVE is shared.
constexpr std::uint32_t kExclusive = 0x02;
constexpr std::uint32_t kUnlock = 0x04;
constexpr std::uint32_t kFailImmediately = 0x10;

constexpr std::size_t kElementsOffset = 24;
constexpr std::size_t kElementSize = 24;

struct Element {
  ByteLock lock;
  bool unlock = false;
};

// Releases the locks of `granted`, in the order they were granted.
void undo(LockTable& table, const std::vector<ByteLock>& granted) {
  for (const ByteLock& lock : granted) table.release(lock);
}

// The task of a waiting request: grants every lock element at once when it can, else waits for a
// release or the next retry; ends without a reply when its operation is cancelled.
struct Wait {
  Connection& connection;
  std::shared_ptr<Share> share;
  std::shared_ptr<LockTable::Wanted> locks;
  std::shared_ptr<PendingOperation> operation;
  Header request;

  void operator()() const {
    if (!share->locks.waitToTake(locks, operation->cancel.get_token())) return;
    const kessa::Bytes body{4, 0, 0, 0};  // StructureSize 4, Reserved 0
    connection.finishAsync(
        *operation, Connection::asyncResponse(request, *operation, NtStatus::kSuccess, body));
  }
};

}  // namespace

Reply lock(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint16_t count = body.u16(2);
  OpenFile* open = connection.file(fileIdAt(body, 8), request.header);
  if (open == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  if (count == 0 || body.size() < kElementsOffset + kElementSize * count) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  std::vector<Element> elements;
  bool blocking = false;
  // The locks a blocked request waits for, handed to the table before the share's lock is let go
  // so that a rename in between moves them too.
  std::shared_ptr<LockTable::Wanted> wanted;
  // What the elements come to at once; a wait happens after the share's lock is let go.
  enum class Outcome { granted, notLocked, notGranted, wait } outcome = Outcome::granted;
  {
    // The handle's path is read and the table changed under one hold of the share's lock: a
    // rename on another connection rewrites the path and moves the locks under it, so a lock
    // taken under a path read before a rename would be left behind at the old path.
    kessa::ReaderLock reading(open->share->mu);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = kElementsOffset + kElementSize * i;
      const std::uint32_t flags = body.u32(at + 16);
      if (!ByteLock::fits(body.u64(at), body.u64(at + 8))) {
        return errorResponse(request.header, NtStatus::kInvalidLockRange);
      }
      Element element{ByteLock{open->path, body.u64(at), body.u64(at + 8),
                               (flags & kExclusive) != 0, connection.lockOwner(*open)},
                      (flags & kUnlock) != 0};
      if ((flags & (kUnlock | kFailImmediately)) == 0) blocking = true;
      elements.push_back(std::move(element));
    }
    LockTable& table = open->share->locks;
    std::vector<ByteLock> granted;
    for (const Element& element : elements) {
      if (element.unlock ? table.release(element.lock) : table.take(element.lock)) {
        if (!element.unlock) granted.push_back(element.lock);
        continue;
      }
      undo(table, granted);
      outcome = element.unlock ? Outcome::notLocked
                : blocking     ? Outcome::wait
                               : Outcome::notGranted;
      break;
    }
    if (outcome == Outcome::wait) {
      std::vector<ByteLock> locks;
      for (const Element& each : elements) {
        if (!each.unlock) locks.push_back(each.lock);
      }
      wanted = table.expect(std::move(locks));
    }
  }
  if (outcome == Outcome::notLocked) {
    return errorResponse(request.header, NtStatus::kRangeNotLocked);
  }
  if (outcome == Outcome::notGranted) {
    return errorResponse(request.header, NtStatus::kLockNotGranted);
  }
  if (outcome == Outcome::wait) {
    Connection::AsyncStart started =
        connection.beginAsync(request.header, open->id, NtStatus::kRangeNotLocked);
    if (!started.operation) return std::move(started.reply);
    connection.runAfterReplies(
        Wait{connection, open->share, std::move(wanted), started.operation, request.header});
    return std::move(started.reply);
  }
  return simpleResponse(request.header);
}

}  // namespace smb
