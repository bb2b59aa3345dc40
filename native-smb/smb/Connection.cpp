/*
 * Reads one client's frames in a loop, hands each to the dispatcher, writes the replies and only
 * then starts the tasks that handlers queued. Those tasks finish asynchronous requests from other
 * threads, and they meet the loop in the map of waiting requests: whoever removes an entry under
 * `mu_` decides how that request ends. Open files belong to the loop's thread and leave through
 * takeOut and endFile. At the end, waiting requests are cancelled before files are closed and the
 * socket is shut down.
 */
#include "native-smb/smb/Connection.h"

#include <sys/socket.h>

#include <exception>

#include "native-smb/smb/signin/Signing.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"

namespace smb {
namespace {

// Incremented before use, so the first connection gets 1 and the 0 of a default LockOwner matches
// no connection.
std::atomic<std::uint64_t> lastSerial = 0;

}  // namespace

Connection::Connection(Server& server, FrameDispatcher dispatch, ServerLimits limits,
                       kessa::UniqueFd socket)
    : server_(server),
      dispatch_(dispatch),
      limits_(limits),
      socket_(std::move(socket)),
      started_(std::chrono::steady_clock::now()),
      serial_(++lastSerial) {}

void Connection::serve() {
  try {
    while (std::optional<kessa::Bytes> frame = readFrame(socket_.get(), readDeadline())) {
      const kessa::Bytes replies = dispatch_(*this, *frame);
      // Handlers may leave nothing to send, in which case no frame is written.
      if (!replies.empty()) send(replies);
      startDeferredTasks();
    }
  } catch (...) {
    // A protocol violation, a failed socket or a fault in a handler ends this connection alone.
  }
  // Cancelled first, so no waiting lock request takes locks after its handle's are released.
  // Tasks not yet started still run: they see their cancellation and clean up after themselves.
  cancelAll();
  try {
    startDeferredTasks();
  } catch (const std::exception&) {
    deferred_.clear();
  }
  // cancelAll has emptied the waiting requests by now, so closing the files sends no
  // answer-on-close replies.
  closeFiles();
  shutdown();
}

void Connection::closeFiles() {
  endFilesWhere([](const OpenFile&) { return true; });
}

// A failed close is noted rather than thrown, so the steps after it still run: a file that can't
// be closed must not leave its locks on the share. A system_error keeps its own code, and other
// standard exceptions become io_error.
std::error_code Connection::endFile(OpenFile& open) {
  std::error_code failure;
  if (open.file) {
    try {
      open.file->close();
    } catch (const std::system_error& error) {
      failure = error.code();
    } catch (const std::exception&) {
      failure = std::make_error_code(std::errc::io_error);
    }
  }
  // Its waiting requests end before its locks go, so no waiting lock request takes new ones.
  cancelForFile(open.id);
  open.share->locks.releaseAll(lockOwner(open));
  return failure;
}

void Connection::endSessionFiles(std::uint64_t session) {
  endFilesWhere([session](const OpenFile& open) { return open.session == session; });
}

void Connection::endTreeFiles(std::uint32_t tree) {
  endFilesWhere([tree](const OpenFile& open) { return open.tree == tree; });
}

// Files are all taken out before the first one is ended, so endFile doesn't run during the walk
// over the map, and lookups no longer find a file that is ending.
void Connection::endFilesWhere(const std::function<bool(const OpenFile&)>& chosen) {
  std::vector<std::unique_ptr<OpenFile>> ending;
  for (auto it = files_.begin(); it != files_.end();) {
    if (chosen(*it->second)) {
      ending.push_back(takeOut(it));
    } else {
      ++it;
    }
  }
  for (const std::unique_ptr<OpenFile>& open : ending) endFile(*open);
}

void Connection::runAfterReplies(std::function<void()> task) {
  deferred_.push_back(std::move(task));
}

void Connection::startDeferredTasks() {
  std::vector<std::function<void()>> starting;
  // Swapped out first, so when a thread can't start, the tasks left over are dropped with the
  // local list instead of being started by a later call.
  starting.swap(deferred_);
  for (auto& task : starting) {
    tasks_.start([task = std::move(task)](std::stop_token) { task(); });
  }
}

void Connection::shutdown() { ::shutdown(socket_.get(), SHUT_RDWR); }

// The deadline counts from the start of the connection, so sending more frames doesn't extend it.
// After the first putSession there is none, even once that session is removed.
Deadline Connection::readDeadline() const {
  kessa::MutexLock lock(mu_);
  if (signedInOnce_) return std::nullopt;
  return started_ + limits_.signInTimeout;
}

// The shared pointer keeps the session and its signing key alive for a caller even if
// removeSession runs meanwhile.
std::shared_ptr<const Session> Connection::session(std::uint64_t id) const {
  kessa::MutexLock lock(mu_);
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

void Connection::putSession(std::uint64_t id, Session session) {
  auto made = std::make_shared<const Session>(std::move(session));
  kessa::MutexLock lock(mu_);
  sessions_[id] = std::move(made);
  signedInOnce_ = true;
}

void Connection::removeSession(std::uint64_t id) {
  kessa::MutexLock lock(mu_);
  sessions_.erase(id);
}

std::uint32_t Connection::addTree(TreeConnection tree) {
  const std::uint32_t id = ++lastTreeId_;
  trees_[id] = std::move(tree);
  return id;
}

const TreeConnection* Connection::tree(std::uint32_t id) const {
  const auto found = trees_.find(id);
  return found == trees_.end() ? nullptr : &found->second;
}

void Connection::removeTree(std::uint32_t id) { trees_.erase(id); }

// Bytes 0 to 7 hold the counter and 8 to 11 the tree id, both little-endian; the last four stay
// zero. Counter 1 under tree 2 gives 01, seven zeros, 02, then seven zeros. An id made here
// therefore can't equal the sixteen 0xFF bytes that stand for the last opened file.
FileId Connection::newFileId(std::uint32_t treeId) {
  FileId id{};
  const std::uint64_t counter = ++lastFileCounter_;
  for (std::size_t i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  for (std::size_t i = 0; i < 4; ++i) id[8 + i] = static_cast<std::uint8_t>(treeId >> (8 * i));
  lastFile_ = id;
  return id;
}

FileId Connection::resolveFileId(const FileId& id) const {
  // After forgetLastFile this yields the zero id, which matches no file because the counter starts
  // at 1.
  return id == kLastOpenedFileId ? lastFile_ : id;
}

void Connection::addFile(std::unique_ptr<OpenFile> file) {
  const FileId id = file->id;
  // The session is counted before the move, which leaves `file` null.
  ++openBySession_[file->session];
  files_[id] = std::move(file);
}

std::size_t Connection::openIn(std::uint64_t session) const {
  const auto found = openBySession_.find(session);
  return found == openBySession_.end() ? 0 : found->second;
}

// Moves `place` on to the next file, so a caller's walk can go on. The session's count drops with
// it: two handles go from 2 to 1, and taking the second erases the entry. This relies on addFile
// having counted the file.
std::unique_ptr<OpenFile> Connection::takeOut(
    std::map<FileId, std::unique_ptr<OpenFile>>::iterator& place) {
  std::unique_ptr<OpenFile> taken = std::move(place->second);
  place = files_.erase(place);
  if (const auto count = openBySession_.find(taken->session); --count->second == 0) {
    openBySession_.erase(count);
  }
  return taken;
}

OpenFile* Connection::file(const FileId& id, const Header& request) const {
  const auto found = files_.find(resolveFileId(id));
  if (found == files_.end()) return nullptr;
  OpenFile* open = found->second.get();
  // Ids are guessable (a counter and the tree id): only the session and tree of the CREATE
  // reach the handle.
  if (open->session != request.sessionId || open->tree != request.treeId) return nullptr;
  return open;
}

std::unique_ptr<OpenFile> Connection::takeFile(const FileId& id, const Header& request) {
  // file() makes the session and tree check; the second lookup is there to get the iterator
  // takeOut needs.
  if (file(id, request) == nullptr) return nullptr;
  auto found = files_.find(resolveFileId(id));
  return takeOut(found);
}

OpenFile* Connection::fileWithResumeKey(const std::array<std::uint8_t, 24>& key,
                                        std::uint64_t session) const {
  for (const auto& [id, open] : files_) {
    if (open->session == session && open->resumeKey == key) return open.get();
  }
  return nullptr;
}

Connection::AsyncStart Connection::beginAsync(const Header& request, const FileId& file,
                                              std::optional<NtStatus> answerOnClose) {
  auto operation = std::make_shared<PendingOperation>();
  {
    kessa::MutexLock lock(mu_);
    // The limit is checked and the entry added under one lock. With a limit of 2, a third waiting
    // request is refused and uses up no async id.
    if (waiting_.size() >= limits_.maxPendingPerConnection) {
      return {nullptr, errorResponse(request, NtStatus::kInsufficientResources)};
    }
    operation->command = request.command;
    operation->messageId = request.messageId;
    operation->asyncId = ++lastAsyncId_;
    operation->file = file;
    operation->answerOnClose = answerOnClose;
    waiting_[operation->asyncId] = operation;
    // One value serves the whole connection, so a later asynchronous request replaces the session
    // noted by an earlier one.
    asyncSession_ = request.sessionId;
  }
  kessa::Bytes reply = responseTo(request, NtStatus::kPending);
  storeLittle(reply, kFlagsOffset, kFlagServerToRedir | kFlagAsyncCommand);
  storeLittle(reply, kAsyncIdOffset, operation->asyncId);
  appendErrorBody(reply);
  return {std::move(operation), std::move(reply)};
}

// The result is unsigned. A signature covers the message bytes, so finishAsync and answer sign
// only when the reply is complete.
kessa::Bytes Connection::asyncResponse(const Header& request, const PendingOperation& operation,
                                       NtStatus status, kessa::ByteView body) {
  kessa::Bytes reply = responseTo(request, status);
  storeLittle(reply, kFlagsOffset, kFlagServerToRedir | kFlagAsyncCommand);
  storeLittle(reply, kAsyncIdOffset, operation.asyncId);
  // The interim reply granted the request's credits; granting them again would inflate the
  // client's window with every asynchronous request.
  storeLittle<std::uint16_t>(reply, kCreditOffset, 0);
  appendBytes(reply, body);
  return reply;
}

void Connection::finishAsync(const PendingOperation& operation, kessa::Bytes reply) {
  std::shared_ptr<const Session> signer;
  {
    kessa::MutexLock lock(mu_);
    // Erasing the entry claims the right to reply. If a cancel or a close removed it first, this
    // reply is dropped, so a request doesn't get two final replies.
    if (waiting_.erase(operation.asyncId) == 0) return;  // cancelled meanwhile
    const auto found = sessions_.find(asyncSession_);
    if (found != sessions_.end()) signer = found->second;
  }
  if (signer) Signing::sign(negotiated_.dialect, signer->signingKey, reply);
  try {
    send(reply);
  } catch (const std::exception&) {
    // This may run on a task's thread, where the request loop can't see the exception. Shutting
    // the socket down makes the loop's read end instead.
    shutdown();
  }
}

void Connection::cancel(const Header& request) {
  std::shared_ptr<PendingOperation> found;
  {
    kessa::MutexLock lock(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      // A client that has seen the interim reply can name the request by its async id; without the
      // async flag, the message id is compared.
      const bool matches = request.has(kFlagAsyncCommand)
                               ? it->second->asyncId == request.asyncId
                               : it->second->messageId == request.messageId;
      if (matches) {
        found = it->second;
        waiting_.erase(it);
        break;
      }
    }
  }
  if (!found) return;
  // The entry is gone and `mu_` released before the signal fires, so a task it wakes can call
  // finishAsync, which then sends nothing.
  found->cancel.request_stop();
  answer(*found, NtStatus::kCancelled, request.sessionId);
}

void Connection::answer(const PendingOperation& operation, NtStatus status, std::uint64_t session) {
  std::shared_ptr<const Session> signer = this->session(session);
  // The original request is no longer at hand, so a header is rebuilt from the command and message
  // id kept by beginAsync.
  Header answered;
  answered.command = operation.command;
  answered.messageId = operation.messageId;
  kessa::Bytes reply = asyncResponse(answered, operation, status, {});
  appendErrorBody(reply);
  if (signer) Signing::sign(negotiated_.dialect, signer->signingKey, reply);
  send(reply);
}

void Connection::cancelForFile(const FileId& file) {
  std::vector<std::shared_ptr<PendingOperation>> cancelled;
  std::uint64_t session = 0;
  {
    kessa::MutexLock lock(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second->file == file) {
        cancelled.push_back(it->second);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    session = asyncSession_;
  }
  // Every signal fires before the first reply is sent, so a failed write can't leave a request
  // waiting on a closed handle.
  for (const auto& operation : cancelled) operation->cancel.request_stop();
  try {
    for (const auto& operation : cancelled) {
      if (operation->answerOnClose) answer(*operation, *operation->answerOnClose, session);
    }
  } catch (const std::exception&) {
    // The close goes on (its handle's locks must still go); the connection ends after it.
    shutdown();
  }
}

void Connection::cancelAll() {
  std::map<std::uint64_t, std::shared_ptr<PendingOperation>> cancelled;
  {
    kessa::MutexLock lock(mu_);
    // The swap takes all entries at once; a task that finishes later finds its entry missing and
    // sends nothing.
    cancelled.swap(waiting_);
  }
  for (const auto& [id, operation] : cancelled) operation->cancel.request_stop();
}

std::size_t Connection::pendingCount() const {
  kessa::MutexLock lock(mu_);
  return waiting_.size();
}

void Connection::send(kessa::ByteView message) {
  // Callers in this class release `mu_` before sending, so a peer that reads slowly doesn't hold
  // up session lookups.
  kessa::MutexLock lock(writeMutex_);
  writeFrame(socket_.get(), message);
}

}  // namespace smb
