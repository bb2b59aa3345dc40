// One client's TCP connection: its request loop, negotiated state, sessions, trees, file ids and
// asynchronous requests.
//
// Thread-safety: the request loop (serve()) runs on one thread and every handler runs on it, so
// the negotiation, sign-in, tree and file-id state below is touched by that thread alone.
// Sessions and pending asynchronous requests are also reached by the tasks that finish
// asynchronous replies and are guarded by `mu_`; frames are written under `writeMutex_`, so they
// never interleave. Lock order: `mu_` before `writeMutex_`, and neither is held while a handler
// runs; Server's mutex is never held while either is taken.
//
// Sign-in states (the request loop moves them):
//   | state       | event                              | next        |
//   | connected   | NEGOTIATE with a common dialect    | negotiated  |
//   | negotiated  | SESSION_SETUP, NTLM NEGOTIATE      | challenged  |
//   | challenged  | SESSION_SETUP, right AUTHENTICATE  | signed in   |
//   | challenged  | SESSION_SETUP, wrong AUTHENTICATE  | challenged  |
//   | signed in   | LOGOFF of the last session         | negotiated  |
// A connection not signed in within ServerLimits::signInTimeout of its start is closed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "native-smb/smb/ByteLock.h"
#include "native-smb/smb/FrameDispatcher.h"
#include "native-smb/smb/OpenFile.h"
#include "native-smb/smb/PendingOperation.h"
#include "native-smb/smb/ServerLimits.h"
#include "native-smb/smb/Session.h"
#include "native-smb/smb/TreeConnection.h"
#include "native-smb/smb/signin/NtlmChallenge.h"
#include "native-smb/smb/wire/FileId.h"
#include "native-smb/smb/wire/Frame.h"
#include "native-smb/smb/wire/Header.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "platform/Bytes.h"
#include "platform/Mutex.h"
#include "platform/TaskGroup.h"
#include "platform/UniqueFd.h"

namespace smb {

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Answers frames through `dispatch` within `limits` (the server's own); `server`, which the
  // handlers reach through server(), must outlive the connection's request loop.
  Connection(Server& server, FrameDispatcher dispatch, ServerLimits limits, kessa::UniqueFd socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the request loop until the peer closes, breaks the protocol, a handler fails, or
  // shutdown() is called; then cancels every pending asynchronous request without a reply.
  // Never throws.
  void serve();
  // Shuts the socket down from any thread; serve() then ends by itself.
  void shutdown();

  Server& server() const { return server_; }
  // A number no other connection of this process has had; it keeps the byte-range locks of
  // handles with equal ids on different connections apart.
  std::uint64_t serial() const { return serial_; }
  // The owner of `file`'s byte-range locks.
  LockOwner lockOwner(const OpenFile& file) const { return LockOwner{serial_, file.id}; }

  // --- Negotiation and sign-in (request loop only).
  struct Negotiated {
    // 0 until a NEGOTIATE succeeded; also read by the tasks that sign asynchronous replies.
    std::atomic<std::uint16_t> dialect = 0;
    std::uint16_t clientSecurityMode = 0;
    std::uint32_t clientCapabilities = 0;
  };
  struct SignIn {
    std::uint64_t lastSessionId = 0;       // the last session id handed out
    std::optional<NtlmChallenge> pending;  // the challenge awaiting its AUTHENTICATE
    bool spnego = false;                   // the pending exchange came wrapped in SPNEGO
  };
  Negotiated& negotiated() { return negotiated_; }
  SignIn& signIn() { return signIn_; }

  // --- Sessions (any thread).
  // The session with `id`, or null.
  std::shared_ptr<const Session> session(std::uint64_t id) const EXCLUDES(mu_);
  // Stores `session` under `id`, replacing any earlier one; the connection counts as signed in.
  void putSession(std::uint64_t id, Session session) EXCLUDES(mu_);
  void removeSession(std::uint64_t id) EXCLUDES(mu_);

  // --- Trees (request loop only).
  // Stores `tree` under the next tree id (the first is 1) and returns that id.
  std::uint32_t addTree(TreeConnection tree);
  // The tree with `id`, or null; valid until the next change of the trees.
  const TreeConnection* tree(std::uint32_t id) const;
  void removeTree(std::uint32_t id);

  // --- File ids (request loop only).
  // A new id for a file or pipe opened under `treeId`; it becomes the last opened file.
  FileId newFileId(std::uint32_t treeId);
  // `id`, or the last opened file's id when `id` is sixteen 0xFF bytes.
  FileId resolveFileId(const FileId& id) const;
  // Forgets the last opened file (every CREATE begins so), so a failed CREATE leaves none.
  void forgetLastFile() { lastFile_ = FileId{}; }

  // --- Open files (request loop only).
  // Stores `file` under its id.
  void addFile(std::unique_ptr<OpenFile> file);
  // The handles open now that were opened in session `session`.
  std::size_t openIn(std::uint64_t session) const;
  // The open file with `id` (sixteen 0xFF bytes: the last opened) when it was opened through the
  // session and tree `request` names, else null; valid until the files change.
  OpenFile* file(const FileId& id, const Header& request) const;
  // Takes the open file that file(id, request) finds out, or null.
  std::unique_ptr<OpenFile> takeFile(const FileId& id, const Header& request);
  // Ends `open`, which is out of the files already: closes its File (the handle ends whatever the
  // file system says; its failure is returned, for a CLOSE to answer), ends its waiting requests
  // as a close does, then releases its byte-range locks. Delete-on-close is the caller's.
  std::error_code endFile(OpenFile& open) EXCLUDES(mu_, writeMutex_);
  // Takes out and ends (endFile) every open file of session `session`, or of tree `tree`.
  void endSessionFiles(std::uint64_t session) EXCLUDES(mu_, writeMutex_);
  void endTreeFiles(std::uint32_t tree) EXCLUDES(mu_, writeMutex_);
  // The open file that has resume key `key` and was opened in session `session`, or null.
  OpenFile* fileWithResumeKey(const std::array<std::uint8_t, 24>& key, std::uint64_t session) const;

  // --- Asynchronous replies.
  struct AsyncStart {
    std::shared_ptr<PendingOperation> operation;  // null when refused
    kessa::Bytes reply;  // the interim STATUS_PENDING reply, or the refusal
  };
  // Registers `request` (about `file`) as pending and returns its interim reply, which carries
  // the credits; notes the request's session for signing the final reply. `answerOnClose` is the
  // final status sent when `file` closes while the request waits (none: no reply). Refuses with
  // STATUS_INSUFFICIENT_RESOURCES, and no operation, when ServerLimits::maxPendingPerConnection
  // requests already wait. Request loop only.
  AsyncStart beginAsync(const Header& request, const FileId& file,
                        std::optional<NtStatus> answerOnClose = std::nullopt) EXCLUDES(mu_);
  // The final reply of `operation` to `request`: its header has the async flag and id, the
  // status, and CreditResponse 0 (the interim reply granted the credits already).
  static kessa::Bytes asyncResponse(const Header& request, const PendingOperation& operation,
                                    NtStatus status, kessa::ByteView body);
  // Sends `reply` for `operation` unless it was cancelled meanwhile, signed with the key of the
  // session of the last request that went asynchronous when that session exists. Any thread; a
  // failed write shuts the connection down.
  void finishAsync(const PendingOperation& operation, kessa::Bytes reply)
      EXCLUDES(mu_, writeMutex_);
  // CANCEL: fires the pending request's signal and sends STATUS_CANCELLED for it; sends nothing
  // when no request matches. Throws std::system_error when the write fails.
  void cancel(const Header& request) EXCLUDES(mu_, writeMutex_);
  // Fires the signal of every request pending about `file`; those with an answer on close get
  // it, the others no reply. A failed write shuts the connection down.
  void cancelForFile(const FileId& file) EXCLUDES(mu_, writeMutex_);
  // Runs `task` on a thread of the connection once the replies of the frame being answered are
  // written, so a final reply never overtakes its interim STATUS_PENDING. A task must end soon
  // after its operation's cancel signal fires: the end of the connection fires them all and
  // waits for every task. Request loop only; throws std::system_error when no thread can start.
  void runAfterReplies(std::function<void()> task);
  // The number of requests pending now.
  std::size_t pendingCount() const EXCLUDES(mu_);

  // Writes `message` as one frame. Any thread. Throws std::system_error or ProtocolError.
  void send(kessa::ByteView message) EXCLUDES(writeMutex_);

 private:
  Deadline readDeadline() const EXCLUDES(mu_);
  void cancelAll() EXCLUDES(mu_);
  // Sends the final reply of `status` for `operation`, signed with `session` when it exists.
  void answer(const PendingOperation& operation, NtStatus status, std::uint64_t session)
      EXCLUDES(mu_, writeMutex_);
  // The end of the connection: ends every open file (endFile). Delete-on-close is not carried
  // out: a dropped connection is no decision of the client's to remove its files.
  void closeFiles();
  // Takes out and ends every open file for which `chosen` is true.
  void endFilesWhere(const std::function<bool(const OpenFile&)>& chosen);
  // Takes the file at `place` out of files_.
  std::unique_ptr<OpenFile> takeOut(std::map<FileId, std::unique_ptr<OpenFile>>::iterator& place);
  void startDeferredTasks();

  // Constant after construction.
  Server& server_;
  const FrameDispatcher dispatch_;
  const ServerLimits limits_;
  const kessa::UniqueFd socket_;
  const std::chrono::steady_clock::time_point started_;
  const std::uint64_t serial_;

  // Request loop only.
  Negotiated negotiated_;
  SignIn signIn_;
  std::map<std::uint32_t, TreeConnection> trees_;
  std::uint32_t lastTreeId_ = 0;
  std::uint64_t lastFileCounter_ = 0;
  FileId lastFile_{};
  std::map<FileId, std::unique_ptr<OpenFile>> files_;
  std::map<std::uint64_t, std::size_t> openBySession_;  // of files_, by session; no zero counts
  std::vector<std::function<void()>> deferred_;

  mutable kessa::Mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<const Session>> sessions_ GUARDED_BY(mu_);
  bool signedInOnce_ GUARDED_BY(mu_) = false;
  std::map<std::uint64_t, std::shared_ptr<PendingOperation>> waiting_ GUARDED_BY(mu_);
  std::uint64_t lastAsyncId_ GUARDED_BY(mu_) = 0;
  std::uint64_t asyncSession_ GUARDED_BY(mu_) = 0;

  kessa::Mutex writeMutex_;

  // Last, so it is destroyed first: its destructor waits for the tasks, which reach the members
  // above.
  kessa::TaskGroup tasks_;
};

}  // namespace smb
