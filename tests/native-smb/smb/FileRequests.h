// Tree and file requests of a raw test client (TREE_CONNECT, CREATE, READ, WRITE, FLUSH, CLOSE,
// LOCK, QUERY_INFO, SET_INFO) over a signed-in RawClient, with the few reply fields the tests
// look at. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native-smb/smb/wire/Command.h"
#include "native-smb/smb/wire/FileId.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/NtStatus.h"
#include "native-smb/smb/wire/Utf16.h"
#include "tests/native-smb/smb/RawClient.h"
#include "tests/native-smb/smb/RunningServer.h"

namespace smb::testing {

// CreateDisposition and CreateOptions values.
inline constexpr std::uint32_t kSupersede = 0, kOpen = 1, kCreate = 2, kOpenIf = 3, kOverwrite = 4,
                               kOverwriteIf = 5;
// These are bits that may be combined, unlike the dispositions above, of which a CREATE carries
// exactly one.
inline constexpr std::uint32_t kDirectoryFile = 0x1, kNonDirectoryFile = 0x40,
                               kDeleteOnClose = 0x1000;

// StructureSize is 9 although the fixed part has 8 bytes, because SMB2 counts one byte of the
// variable part. The path's offset is taken from the header's start, 64 + 8 = 72, and its length
// is in bytes: "kessa" gives 10.
inline kessa::Bytes treeConnectBody(const std::string& path) {
  const kessa::Bytes name = utf16le(path);
  kessa::Bytes body;
  appendLittle<std::uint16_t>(body, 9);
  appendLittle<std::uint16_t>(body, 0);
  appendLittle<std::uint16_t>(body, 64 + 8);
  appendLittle(body, static_cast<std::uint16_t>(name.size()));
  appendBytes(body, name);
  return body;
}

// The name follows the 56-byte fixed part, at 64 + 56 = 120 from the header's start. An empty name
// opens the root of the share.
inline kessa::Bytes createBody(const std::string& name, std::uint32_t disposition,
                               std::uint32_t options) {
  const kessa::Bytes units = utf16le(name);
  kessa::Bytes body(56, 0);
  storeLittle<std::uint16_t>(body, 0, 57);
  storeLittle<std::uint32_t>(body, 24, 0x0012019F);  // DesiredAccess
  storeLittle<std::uint32_t>(body, 32, 7);           // ShareAccess
  // Without an explicit type the width written follows from the argument, here 4 bytes. Changing a
  // parameter's type would overwrite neighbouring fields.
  storeLittle(body, 36, disposition);
  storeLittle(body, 40, options);
  storeLittle<std::uint16_t>(body, 44, 64 + 56);
  storeLittle(body, 46, static_cast<std::uint16_t>(units.size()));
  appendBytes(body, units);
  // StructureSize 57 includes one byte of the variable part, so a body without a name still needs
  // that byte.
  if (units.empty()) body.push_back(0);
  return body;
}

// The 49 bytes are the fixed part of 48 and the one byte of variable part that READ must carry.
// Fields not set here stay zero.
inline kessa::Bytes readFileBody(const FileId& id, std::uint32_t length, std::uint64_t offset) {
  kessa::Bytes body(49, 0);
  storeLittle<std::uint16_t>(body, 0, 49);
  storeLittle(body, 4, length);
  storeLittle(body, 8, offset);
  std::copy(id.begin(), id.end(), body.begin() + 16);
  return body;
}

// `flags` 1 asks for write-through.
inline kessa::Bytes writeFileBody(const FileId& id, std::uint64_t offset, kessa::ByteView data,
                                  std::uint32_t flags = 0) {
  kessa::Bytes body(48, 0);
  storeLittle<std::uint16_t>(body, 0, 49);
  // The data offset counts from the header's start: 64 + 48 = 112, directly behind the fixed part.
  storeLittle<std::uint16_t>(body, 2, 64 + 48);
  storeLittle(body, 4, static_cast<std::uint32_t>(data.size()));
  storeLittle(body, 8, offset);
  std::copy(id.begin(), id.end(), body.begin() + 16);
  storeLittle(body, 44, flags);
  appendBytes(body, data);
  return body;
}

inline kessa::Bytes queryInfoBody(const FileId& id, std::uint8_t infoType, std::uint8_t infoClass) {
  kessa::Bytes body(41, 0);
  storeLittle<std::uint16_t>(body, 0, 41);
  body[2] = infoType;
  body[3] = infoClass;
  // The output limit of 65536 bytes is the most that one credit covers, which matches the default
  // charge of FileClient::send.
  storeLittle<std::uint32_t>(body, 4, 65536);
  std::copy(id.begin(), id.end(), body.begin() + 24);
  return body;
}

// A SET_INFO body with `buffer` right after its 32-byte fixed part.
inline kessa::Bytes setInfoBody(const FileId& id, std::uint8_t infoType, std::uint8_t infoClass,
                                kessa::ByteView buffer) {
  kessa::Bytes body(32, 0);
  storeLittle<std::uint16_t>(body, 0, 33);
  body[2] = infoType;
  body[3] = infoClass;
  storeLittle(body, 4, static_cast<std::uint32_t>(buffer.size()));
  storeLittle<std::uint16_t>(body, 8, 64 + 32);
  std::copy(id.begin(), id.end(), body.begin() + 16);
  appendBytes(body, buffer);
  // The byte keeps an empty buffer's body at the 33 bytes that StructureSize names.
  if (buffer.empty()) body.push_back(0);
  return body;
}

// The FileRenameInformation buffer for `name`.
inline kessa::Bytes renameBuffer(const std::string& name, bool replace) {
  const kessa::Bytes units = utf16le(name);
  kessa::Bytes buffer(20, 0);
  buffer[0] = replace ? 1 : 0;
  // The name's length is in bytes, not characters: "b.txt" gives 10 and a buffer of 20 + 10 bytes.
  // The root directory field at 8 stays zero, so the name is not relative to another handle.
  storeLittle(buffer, 16, static_cast<std::uint32_t>(units.size()));
  appendBytes(buffer, units);
  return buffer;
}

// CLOSE and FLUSH share their layout: StructureSize 24, the id at 8.
inline kessa::Bytes idBody(const FileId& id) {
  kessa::Bytes body(24, 0);
  storeLittle<std::uint16_t>(body, 0, 24);
  std::copy(id.begin(), id.end(), body.begin() + 8);
  return body;
}

// One element of a LOCK request.
struct LockElement {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t flags = 0;
};
// The fail-immediately bit is added to a shared or exclusive lock. Without it a lock that
// conflicts may wait, and the first reply is then an interim one.
inline constexpr std::uint32_t kLockShared = 0x01, kLockExclusive = 0x02, kLockUnlock = 0x04,
                               kLockFailImmediately = 0x10;

inline kessa::Bytes lockBody(const FileId& id, const std::vector<LockElement>& elements) {
  kessa::Bytes body(24, 0);
  // StructureSize is 48 for any number of elements: it covers the 24 bytes before them and one
  // element. Two elements make a body of 72 bytes.
  storeLittle<std::uint16_t>(body, 0, 48);
  storeLittle(body, 2, static_cast<std::uint16_t>(elements.size()));
  std::copy(id.begin(), id.end(), body.begin() + 8);
  for (const LockElement& element : elements) {
    // The widths come from the types in LockElement, 8, 8 and 4 bytes; with the reserved 4 an
    // element takes 24. Changing a field's type would change the layout sent.
    appendLittle(body, element.offset);
    appendLittle(body, element.length);
    appendLittle(body, element.flags);
    appendLittle<std::uint32_t>(body, 0);
  }
  return body;
}

inline std::uint32_t statusOf(NtStatus value) { return static_cast<std::uint32_t>(value); }

// A CREATE reply's fields.
struct Created {
  std::uint32_t status = 0;
  std::uint32_t action = 0;
  std::uint64_t allocation = 0;
  std::uint64_t endOfFile = 0;
  std::uint32_t attributes = 0;
  FileId id{};
};

// One connection with one signed-in session. Connect a tree first, then create files through it;
// later requests need just the file's id, because the client remembers the tree each id was opened
// through.
class FileClient {
 public:
  // Connects, negotiates `dialect` and signs in as the running server's user (or with
  // `password`).
  explicit FileClient(std::uint16_t port, std::uint16_t dialect = 0x0302,
                      const std::string& password = kPassword)
      : raw_(port) {
    // The dialect has to be settled before a session can be set up.
    raw_.negotiate({dialect});
    raw_.signIn(kUser, password);
  }

  RawClient& raw() { return raw_; }

  // Sends through tree `treeId`; none: the tree of the last TREE_CONNECT or CREATE.
  kessa::Bytes send(Command command, kessa::ByteView body,
                    std::optional<std::uint32_t> treeId = std::nullopt,
                    std::uint16_t creditCharge = 1) {
    RequestFields fields;
    // Each request takes a new message id from the raw client. Requests sent through raw() must
    // draw theirs from the same counter, or ids would repeat on the connection.
    fields.messageId = raw_.nextMessageId();
    fields.sessionId = raw_.sessionId();
    fields.treeId = treeId.value_or(lastTree_);
    fields.creditCharge = creditCharge;
    return raw_.exchange(request(command, fields, body));
  }

  // The status and the tree id of a TREE_CONNECT reply.
  std::pair<std::uint32_t, std::uint32_t> treeConnect(const std::string& path,
                                                      kessa::Bytes* reply = nullptr) {
    kessa::Bytes got = send(Command::kTreeConnect, treeConnectBody(path));
    const auto result = std::make_pair(statusOfReply(got), loadLittle<std::uint32_t>(got, 36));
    // A refused TREE_CONNECT leaves the earlier tree as the default.
    if (result.first == 0) lastTree_ = result.second;
    if (reply != nullptr) *reply = std::move(got);
    return result;
  }

  Created create(std::uint32_t treeId, const std::string& name, std::uint32_t disposition,
                 std::uint32_t options = 0) {
    const kessa::Bytes reply =
        send(Command::kCreate, createBody(name, disposition, options), treeId);
    // The tree becomes the default even if the CREATE fails.
    lastTree_ = treeId;
    Created created;
    created.status = statusOfReply(reply);
    // An error reply ends long before the fields read below, so leaving here keeps the reads
    // inside the reply.
    if (created.status != 0) return created;
    created.action = loadLittle<std::uint32_t>(reply, 64 + 4);
    created.allocation = loadLittle<std::uint64_t>(reply, 64 + 40);
    created.endOfFile = loadLittle<std::uint64_t>(reply, 64 + 48);
    created.attributes = loadLittle<std::uint32_t>(reply, 64 + 56);
    // The 16-byte id lies at bytes 128 to 143 of the reply.
    std::copy(reply.begin() + 64 + 64, reply.begin() + 64 + 80, created.id.begin());
    treeOfFile_[created.id] = treeId;
    return created;
  }

  // The status and the bytes of a READ.
  std::pair<std::uint32_t, kessa::Bytes> read(const FileId& id, std::uint32_t length,
                                              std::uint64_t offset = 0) {
    // One credit for each 65536 bytes begun: 65536 gives 1 and 65537 gives 2. Zero is handled
    // apart, as length - 1 would wrap around and the sum, 65536, would be cut to a charge of 0.
    const std::uint16_t charge =
        static_cast<std::uint16_t>(1 + (length == 0 ? 0 : (length - 1) / 65536));
    const kessa::Bytes reply =
        send(Command::kRead, readFileBody(id, length, offset), treeOf(id), charge);
    const std::uint32_t status = statusOfReply(reply);
    if (status != 0) return {status, {}};
    // The offset counts from the header's start, so it is applied to the whole reply without
    // adding 64.
    const std::uint8_t dataOffset = reply[64 + 2];
    const std::uint32_t dataLength = loadLittle<std::uint32_t>(reply, 64 + 4);
    return {status,
            kessa::Bytes(reply.begin() + dataOffset, reply.begin() + dataOffset + dataLength)};
  }

  std::uint32_t write(const FileId& id, kessa::ByteView data, std::uint64_t offset = 0,
                      std::uint32_t flags = 0) {
    const std::uint16_t charge =
        static_cast<std::uint16_t>(1 + (data.empty() ? 0 : (data.size() - 1) / 65536));
    return statusOfReply(
        send(Command::kWrite, writeFileBody(id, offset, data, flags), treeOf(id), charge));
  }

  // The reply of a LOCK: its final one, or the interim STATUS_PENDING of a request that waits.
  kessa::Bytes lock(const FileId& id, const std::vector<LockElement>& elements) {
    return send(Command::kLock, lockBody(id, elements), treeOf(id));
  }
  // For a lock that has to wait this is kPending, not the final result.
  std::uint32_t lockStatus(const FileId& id, const std::vector<LockElement>& elements) {
    return statusOfReply(lock(id, elements));
  }

  // The status and the output of a QUERY_INFO.
  std::pair<std::uint32_t, kessa::Bytes> queryInfo(const FileId& id, std::uint8_t infoType,
                                                   std::uint8_t infoClass) {
    const kessa::Bytes reply =
        send(Command::kQueryInfo, queryInfoBody(id, infoType, infoClass), treeOf(id));
    // Any status but 0, a warning included, gives up the output.
    if (statusOfReply(reply) != 0) return {statusOfReply(reply), {}};
    const std::uint16_t offset = loadLittle<std::uint16_t>(reply, 64 + 2);
    const std::uint32_t length = loadLittle<std::uint32_t>(reply, 64 + 4);
    return {0, kessa::Bytes(reply.begin() + offset, reply.begin() + offset + length)};
  }

  std::uint32_t setInfo(const FileId& id, std::uint8_t infoClass, kessa::ByteView buffer,
                        std::uint8_t infoType = 1) {
    return statusOfReply(
        send(Command::kSetInfo, setInfoBody(id, infoType, infoClass, buffer), treeOf(id)));
  }

  std::uint32_t flush(const FileId& id) {
    return statusOfReply(send(Command::kFlush, idBody(id), treeOf(id)));
  }
  // The id's entry in treeOfFile_ stays after a CLOSE, so a request on the closed handle still
  // goes through its old tree and tests the handle, not the tree.
  std::uint32_t close(const FileId& id) {
    return statusOfReply(send(Command::kClose, idBody(id), treeOf(id)));
  }

  // The tree `id` was opened through, which requests about it name; the last tree for an id
  // this client did not open.
  std::uint32_t treeOf(const FileId& id) const {
    const auto found = treeOfFile_.find(id);
    return found == treeOfFile_.end() ? lastTree_ : found->second;
  }

 private:
  RawClient raw_;
  std::uint32_t lastTree_ = 0;
  std::map<FileId, std::uint32_t> treeOfFile_;
};

}  // namespace smb::testing
