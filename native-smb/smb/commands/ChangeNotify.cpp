/*
 * Parks a watch request on a folder and answers it later from a task. changeNotify() checks the
 * handle, starts the asynchronous operation, registers a Watcher with the share and queues a Wait.
 * The Wait blocks for a first change, lets encodeChanges() gather the rest, sends the final reply
 * and unregisters the watcher.
 */
#include "native-smb/smb/commands/ChangeNotify.h"

#include <memory>
#include <string_view>
#include <vector>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

constexpr std::uint16_t kWatchTree = 0x0001;
// The records follow the header and the 8-byte fixed part of the reply body.
constexpr std::uint16_t kOutputOffset = kHeaderLength + 8;

// The name of `path` as a watcher of `dir` reports it: relative, "/" between its elements.
std::string_view relativeName(std::string_view path, std::string_view dir) {
  // "/docs/a.txt" under "/docs" becomes "/a.txt" and then "a.txt"; under the root "/" the first
  // step already takes the slash.
  if (path.starts_with(dir)) path.remove_prefix(dir.size());
  if (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

kessa::Bytes notifyBody(kessa::ByteView records) {
  kessa::Bytes body;
  // Counts the 8 fixed bytes plus one for the variable part, whatever the records' real length.
  appendLittle<std::uint16_t>(body, 9);
  appendLittle(body, kOutputOffset);
  appendLittle(body, static_cast<std::uint32_t>(records.size()));
  appendBytes(body, records);
  if (records.empty()) body.push_back(0);  // the variable part is never empty on the wire
  return body;
}

// Raises `notified` to `generation` unless it is there already; never lowers it.
void raiseTo(std::atomic<std::uint64_t>& notified, std::uint64_t generation) {
  // A failed exchange reloads `seen`, so the loop ends once another task has raised the value as
  // far or further.
  std::uint64_t seen = notified.load();
  while (seen < generation && !notified.compare_exchange_weak(seen, generation)) {
  }
}

struct Wait {
  // A plain reference, so the connection must outlive the task; the other shared state is kept
  // alive by the pointers below.
  Connection& connection;
  std::shared_ptr<Share> share;
  std::shared_ptr<Watcher> watcher;
  std::shared_ptr<std::atomic<std::uint64_t>> notified;
  std::shared_ptr<PendingOperation> operation;
  std::uint32_t outputLimit;
  Header request;

  void operator()() const {
    const std::optional<Change> first = watcher->next(operation->cancel.get_token());
    if (first) {
      // Read before encodeChanges() clears `rescan`. If an invalidation lands in between, the
      // handle is recorded at the older generation, and its next request is told to rescan again
      // instead of missing the news.
      const std::uint64_t generation = watcher->externalGeneration;
      const std::optional<kessa::Bytes> records = encodeChanges(*watcher, *first, outputLimit);
      // Only a rescan reply covers changes made outside the server, so only then does the handle
      // count as told. Without an invalidation the value is 0 and nothing changes.
      if (!records) raiseTo(*notified, generation);
      connection.finishAsync(
          *operation,
          Connection::asyncResponse(request, *operation,
                                    records ? NtStatus::kSuccess : NtStatus::kNotifyEnumDir,
                                    notifyBody(records ? *records : kessa::Bytes{})));
    }
    // Reached on cancellation too, so that the share does not keep a watcher nobody waits on.
    share->watchers.remove(*watcher);
  }
};

}  // namespace

std::optional<kessa::Bytes> encodeChanges(Watcher& watcher, const Change& first,
                                          std::uint32_t outputLimit) {
  std::vector<Change> changes{first};
  for (Change& more : watcher.drain()) changes.push_back(std::move(more));
  // A wake-up is queued only after `rescan` is set, so testing the flag after draining keeps its
  // empty path out of the records.
  if (watcher.rescan.exchange(false)) return std::nullopt;
  kessa::Bytes records;
  std::size_t last = 0;
  for (const Change& change : changes) {
    const kessa::Bytes name = utf16le(relativeName(change.path, watcher.dir()));
    // The 12 fixed bytes and the name, rounded up to a multiple of 4: "a.txt" takes 10 bytes in
    // UTF-16, so 22 becomes 24.
    const std::size_t length = (12 + name.size() + 3) / 4 * 4;
    if (outputLimit > 0 && records.size() + length > outputLimit) return std::nullopt;
    last = records.size();
    appendLittle(records, static_cast<std::uint32_t>(length));
    appendLittle(records, change.action);
    appendLittle(records, static_cast<std::uint32_t>(name.size()));
    appendBytes(records, name);
    records.resize(last + length, 0);
  }
  // Each record starts with the distance to the next one; 0 marks the end of the chain. `first` is
  // in the list, so there is a last record to patch.
  storeLittle<std::uint32_t>(records, last, 0);
  return records;
}

Reply changeNotify(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint16_t flags = body.u16(2);
  const std::uint32_t outputLimit = body.u32(4);
  OpenFile* open = connection.file(fileIdAt(body, 8), request.header);
  if (open == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  if (!open->directory || open->pipe) {
    return errorResponse(request.header, NtStatus::kInvalidParameter);
  }
  Connection::AsyncStart started = connection.beginAsync(request.header, open->id);
  // Nothing is registered yet at this point, so a refusal needs no cleanup.
  if (!started.operation) return std::move(started.reply);
  auto watcher = std::make_shared<Watcher>(open->currentPath(), (flags & kWatchTree) != 0);
  // Registered before the pending reply is returned, so changes posted before the task begins to
  // wait are already queued for it.
  open->share->watchers.addDirectory(watcher, open->notifiedGeneration->load());
  connection.runAfterReplies(Wait{connection, open->share, watcher, open->notifiedGeneration,
                                  started.operation, outputLimit, request.header});
  return std::move(started.reply);
}

}  // namespace smb
