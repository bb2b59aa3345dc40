/*
 * Turns the operations of one open file or named stream into requests on a shared bridge, and
 * bridge errors into std::system_error. Reads, truncations and stats are exchanged at once, while
 * writes are handed to the bridge to be held and leave on a flush or ahead of another exchange. A
 * write's failure may therefore surface only later, through the handle's write record, which
 * writes and syncs check before they report success. The cached size is raised by accepted writes
 * and replaced by sizes the host reports.
 */
#include "native-smb/mount/JournalFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "native-smb/mount/JournalFilesystem.h"
#include "platform/MountChannel.h"

namespace nativemount {
namespace {

[[noreturn]] void fail(int number, const char* what) {
  throw std::system_error(number, std::generic_category(), what);
}

}  // namespace

std::string JournalFile::streamForm(const std::string& operation) {
  // All three names ask for attributes, so they share one stream operation.
  if (operation == "open" || operation == "stat" || operation == "fstat") return "streamStat";
  std::string form = "stream" + operation;
  // Index 6 is the first letter after "stream", so "read" becomes "streamRead". The cast keeps a
  // negative char from reaching toupper, where it would be undefined.
  form[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(form[6])));
  return form;
}

BridgeRequest JournalFile::request(const std::string& operation) const {
  BridgeRequest request;
  request.operation = stream_.empty() ? operation : streamForm(operation);
  request.inode = inode_;
  request.stream = stream_;
  return request;
}

BridgeResponse JournalFile::send(const BridgeRequest& request) {
  BridgeResponse reply;
  if (const std::error_code error = bridge_.call(request, reply)) {
    throw std::system_error(error, request.operation);
  }
  return reply;
}

void JournalFile::requireOpen() const {
  if (closed_) fail(EBADF, "file already closed");
}

void JournalFile::requireNoFailedWrite(const char* what) const {
  if (const std::error_code failed = writes_.error()) {
    throw std::system_error(failed, std::string(what) + ": an earlier write of this file failed");
  }
}

BridgeRequest JournalFile::readRequest(std::int64_t offset, std::size_t length) const {
  requireOpen();
  // A length of exactly kMaximumIO is accepted. The bound also makes the later cast to a signed
  // length lossless.
  if (offset < 0 || length > static_cast<std::size_t>(kessa::MountChannel::kMaximumIO)) {
    fail(EINVAL, "read");
  }
  BridgeRequest asked = request("read");
  asked.offset = offset;
  asked.length = static_cast<std::int64_t>(length);
  return asked;
}

std::size_t JournalFile::readAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  const BridgeRequest asked = readRequest(offset, buffer.size());
  // The reply's bytes are decoded straight into the caller's buffer when they fit.
  BridgeResponse reply;
  if (const std::error_code error = bridge_.call(asked, reply, buffer)) {
    throw std::system_error(error, asked.operation);
  }
  // When set, the data is already in the caller's buffer and only its count is left to return.
  if (reply.placed) return *reply.placed;
  // Must precede the copy, which would otherwise run past the end of the buffer.
  if (reply.bytes.size() > buffer.size()) {
    throw bridge_.ioErrors().failure(asked.operation, inode_,
                                     "the journal host answered more bytes than asked");
  }
  std::copy(reply.bytes.begin(), reply.bytes.end(), buffer.begin());
  return reply.bytes.size();
}

void JournalFile::readInPlace(std::int64_t offset, std::size_t length, const Use& use) {
  const BridgeRequest asked = readRequest(offset, length);
  const std::error_code error = bridge_.readInPlace(asked, [&](std::span<const std::uint8_t> data) {
    // The bridge holds a slot's data to the request's length; the frame's form is checked here.
    if (data.size() > length) {
      // Thrown inside the callback, this passes out through the bridge unchanged, and the caller's
      // function never sees the oversized data.
      throw bridge_.ioErrors().failure(asked.operation, inode_,
                                       "the journal host answered more bytes than asked");
    }
    use(data);
  });
  if (error) throw std::system_error(error, asked.operation);
}

std::int64_t JournalFile::size() {
  BridgeResponse reply;
  // A failed exchange is not reported: the last known size is returned instead.
  if (!bridge_.call(request("fstat"), reply) && reply.entry) size_ = reply.entry->size;
  return size_;
}

void JournalFile::writeAt(kessa::ByteView bytes, std::int64_t offset) {
  requireOpen();
  requireNoFailedWrite("write");
  if (offset < 0 || bytes.size() > static_cast<std::size_t>(kessa::MountChannel::kMaximumIO)) {
    // Recorded as well as thrown, so later writes and syncs of this handle fail too.
    writes_.record(std::make_error_code(std::errc::invalid_argument));
    fail(EINVAL, "write");
  }
  if (bytes.empty()) return;
  BridgeRequest asked = request("write");
  asked.offset = offset;
  asked.bytes.assign(bytes.begin(), bytes.end());
  // Copied first because the request is moved into the bridge before the error is built.
  const std::string operation = asked.operation;
  // Held by the bridge until a sync, a close or any other request: the host learns of it
  // before it answers anything that could see it.
  if (const std::error_code error = bridge_.hold(std::move(asked), writes_)) {
    throw std::system_error(error, operation);
  }
  const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
  std::int64_t known = size_;
  // Only ever raises the size: with 8192 known, a write ending at 12288 stores 12288, and one
  // ending at 6000 changes nothing. A failed exchange reloads the known size, so a concurrent
  // larger value is kept.
  while (known < end && !size_.compare_exchange_weak(known, end)) {
  }
}

void JournalFile::truncate(std::int64_t size) {
  requireOpen();
  if (size < 0) fail(EINVAL, "truncate");
  BridgeRequest asked = request("truncate");
  // The new length travels in the request's offset field.
  asked.offset = size;
  const BridgeResponse reply = send(asked);
  if (reply.entry) size_ = reply.entry->size;
}

void JournalFile::close() {
  // Set before the flush, so a write that starts from here on is refused.
  closed_ = true;
  if (const std::error_code error = bridge_.flush(writes_)) {
    throw std::system_error(error, "close");
  }
}

JournalFile::~JournalFile() {
  // A handle dropped without close(): its held bytes still reach the journal.
  bridge_.flush(writes_);
}

void JournalFile::sync() {
  requireOpen();
  bool synced = false;
  // The result can be ignored because the error is also kept in the write record, checked next
  // along with failures from before this flush.
  bridge_.flush(writes_, &synced);
  // The writes it would make durable are not all there.
  requireNoFailedWrite("sync");
  // The held bytes went with the sync: nothing is left to ask for.
  if (synced) return;
  // Built by hand since request() would give a stream its own form; a sync names just the inode.
  // Reached when the flush had no write to carry the sync, such as when nothing was held.
  BridgeRequest asked;
  asked.operation = "sync";
  asked.inode = inode_;
  send(asked);
}

served::Stat JournalFile::stat() {
  BridgeResponse reply = send(request("fstat"));
  if (!reply.entry) throw bridge_.ioErrors().failure("fstat", inode_, JournalFilesystem::kNoEntry);
  // A stream is presented as a file whatever kind the host's entry names.
  if (!stream_.empty()) reply.entry->kind = "file";
  return JournalFilesystem::attributes(*reply.entry);
}

}  // namespace nativemount
